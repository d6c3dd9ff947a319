// Transport of the browser test bench; compiled into test builds only.
//
// Wire contract with the bench server (same origin as the page):
// - Command: POST /ipc/<command name> with the JSON argument object as the body
//   ("{}" for a command invoked without arguments), content type application/json;
//   an upload sends its raw bytes as the body instead, content type
//   application/octet-stream, with its own request headers.
//   A 2xx answer carries the command's JSON result (null when it has none).
//   Any other status is a rejection; its body is the error text, either as a JSON
//   string or as plain text.
// - Events: one EventSource on GET /events. Each native event is one SSE message
//   whose event field is the event name (for example "mail://changed") and whose
//   data is the payload as JSON ("null" when it has none).
// - Frame proof: the bench host writes a per-load token into the top document only,
//   as <meta name="orvanta-frame" content="…">. The transport takes it out of the
//   document when it is created (before the interface builds any frame) and sends it
//   with every command (header x-orvanta-frame) and on the event stream (?frame=…);
//   the host refuses calls without it as a subframe's. Without a token (the Node stub
//   server) nothing is added.
import { EventFanout, type Args, type EventHandler, type Transport, type Unlisten } from "./bridge";

export const IPC_PREFIX = "/ipc/";
export const EVENTS_PATH = "/events";

interface EventSourceLike {
  addEventListener(type: string, listener: (e: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (e: MessageEvent) => void): void;
}

export const FRAME_META = "orvanta-frame";
export const FRAME_HEADER = "x-orvanta-frame";

export interface BenchDeps {
  fetch: typeof fetch;
  openEvents: (path: string) => EventSourceLike;
  frameToken?: string | null;
}

// Removes the host's token from the document, so that nothing loaded later can read it.
export function takeFrameToken(doc: Document): string | null {
  const meta = doc.querySelector(`meta[name="${FRAME_META}"]`);
  const token = meta?.getAttribute("content") ?? null;
  meta?.remove();
  return token;
}

// The page's own fetch, taken once: a later replacement of window.fetch (by anything
// that shares the page's origin) never sees the token.
const defaultDeps = (): BenchDeps => {
  const pageFetch = window.fetch.bind(window);
  return {
    fetch: (input, init) => pageFetch(input, init),
    openEvents: (path) => new EventSource(path),
    frameToken: takeFrameToken(document),
  };
};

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
  const token = deps.frameToken ?? null;
  const headers: Record<string, string> = { "content-type": "application/json" };
  if (token) headers[FRAME_HEADER] = token;
  const eventsPath = token ? `${EVENTS_PATH}?frame=${encodeURIComponent(token)}` : EVENTS_PATH;

  const post = async (name: string, init: RequestInit): Promise<unknown> => {
    const res = await deps.fetch(IPC_PREFIX + encodeURIComponent(name), { method: "POST", ...init });
    if (!res.ok) throw await readError(res);
    const text = await res.text();
    return text === "" ? null : JSON.parse(text);
  };

  return {
    desktop: false,
    invoke(name: string, args?: Args): Promise<unknown> {
      return post(name, { headers, body: JSON.stringify(args ?? {}) });
    },
    invokeRaw(name: string, bytes: Uint8Array, extra: Record<string, string>): Promise<unknown> {
      return post(name, { headers: { ...extra, ...headers, "content-type": "application/octet-stream" }, body: bytes as Uint8Array<ArrayBuffer> });
    },
    listen(event: string, handler: EventHandler): Unlisten {
      const { first, remove } = fanout.add(event, handler);
      if (first) {
        source ??= deps.openEvents(eventsPath);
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
