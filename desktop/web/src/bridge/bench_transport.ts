// Transport of the browser test bench; compiled into test builds only.
//
// Wire contract with the bench server (same origin as the page):
// - Command: POST /ipc/<command name> with the JSON argument object as the body
//   ("{}" for a command invoked without arguments), content type application/json.
//   A 2xx answer carries the command's JSON result (null when it has none).
//   Any other status is a rejection; its body is the error text, either as a JSON
//   string or as plain text.
// - Events: one EventSource on GET /events. Each native event is one SSE message
//   whose event field is the event name (for example "mail://changed") and whose
//   data is the payload as JSON ("null" when it has none).
import { EventFanout, type Args, type EventHandler, type Transport, type Unlisten } from "./bridge";

export const IPC_PREFIX = "/ipc/";
export const EVENTS_PATH = "/events";

interface EventSourceLike {
  addEventListener(type: string, listener: (e: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (e: MessageEvent) => void): void;
}

export interface BenchDeps {
  fetch: typeof fetch;
  openEvents: (path: string) => EventSourceLike;
}

const defaultDeps = (): BenchDeps => ({
  fetch: (input, init) => fetch(input, init),
  openEvents: (path) => new EventSource(path),
});

export async function readError(res: Response): Promise<string> {
  const body = await res.text();
  try {
    const v = JSON.parse(body);
    if (typeof v === "string") return v;
  } catch {
    // plain text
  }
  return body || `${res.status} ${res.statusText}`;
}

export function createBenchTransport(deps: BenchDeps = defaultDeps()): Transport {
  const fanout = new EventFanout();
  let source: EventSourceLike | null = null;
  const listeners = new Map<string, (e: MessageEvent) => void>();

  return {
    desktop: false,
    async invoke(name: string, args?: Args): Promise<unknown> {
      const res = await deps.fetch(IPC_PREFIX + encodeURIComponent(name), {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(args ?? {}),
      });
      if (!res.ok) throw await readError(res);
      const text = await res.text();
      return text === "" ? null : JSON.parse(text);
    },
    listen(event: string, handler: EventHandler): Unlisten {
      const { first, remove } = fanout.add(event, handler);
      if (first) {
        source ??= deps.openEvents(EVENTS_PATH);
        const l = (e: MessageEvent) => {
          let payload: unknown = null;
          try {
            payload = e.data === "" || e.data === undefined ? null : JSON.parse(e.data);
          } catch {
            payload = e.data;
          }
          fanout.emit(event, payload);
        };
        listeners.set(event, l);
        source.addEventListener(event, l);
      }
      return () => {
        if (remove()) {
          const l = listeners.get(event);
          if (l && source) source.removeEventListener(event, l);
          listeners.delete(event);
        }
      };
    },
  };
}
