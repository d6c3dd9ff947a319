// Transport of the desktop window (WebKitGTK).
//
// Commands: the program's web-process module gives every frame
// window.__orvantaIpc.post(text), which sends one message to the native side with
// the frame's facts (only the window's top frame may call) and returns a promise
// of the answer. The message is { cmd, args } with the arguments as one JSON text
// (args left out when there are none). The promise resolves with the command's
// JSON result, or rejects with its error (the error text, as the command layer
// gives it).
//
// Uploads: bytes do not survive the message, so an upload first posts
// { cmd, upload: { headers } }; the permission check answers { url }, a one-time
// address on the application's own scheme, and the raw body is POSTed there. A 2xx
// answer carries the command's JSON result; any other status is a rejection whose
// body is the error as JSON.
//
// Events: the native shell runs window.__orvantaEmit(name, payload) in the page
// (webkit_web_view_evaluate_javascript) for every native event; payload is the
// event's JSON value (null when it has none).
import { EventFanout, type Args, type EventHandler, type Transport, type Unlisten } from "./bridge";

export interface NativeIpc {
  post(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    __orvantaIpc?: NativeIpc;
    __orvantaEmit?: (event: string, payload: unknown) => void;
  }
}

export interface DesktopDeps {
  ipc?: NativeIpc;
  fetch: typeof fetch;
}

// The page's own bridge and fetch, taken once when the transport is made.
const defaultDeps = (win: Window): DesktopDeps => {
  const pageFetch = typeof win.fetch === "function" ? win.fetch.bind(win) : undefined;
  return {
    ipc: win.__orvantaIpc,
    fetch: (input, init) => (pageFetch ? pageFetch(input, init) : Promise.reject("no fetch in this window")),
  };
};

async function uploadError(res: Response): Promise<unknown> {
  const body = await res.text();
  try {
    return JSON.parse(body);
  } catch {
    return body || `${res.status} ${res.statusText}`;
  }
}

export function createDesktopTransport(win: Window = window, deps: DesktopDeps = defaultDeps(win)): Transport {
  const fanout = new EventFanout();
  win.__orvantaEmit = (event, payload) => fanout.emit(event, payload ?? null);
  const ipc = deps.ipc;
  const post = (message: Record<string, unknown>): Promise<unknown> =>
    ipc ? ipc.post(JSON.stringify(message)) : Promise.reject("not running in the desktop window");
  return {
    desktop: true,
    invoke(name: string, args?: Args): Promise<unknown> {
      return post(args === undefined ? { cmd: name } : { cmd: name, args: JSON.stringify(args) });
    },
    async invokeRaw(name: string, bytes: Uint8Array, headers: Record<string, string>): Promise<unknown> {
      const ticket = (await post({ cmd: name, upload: { headers } })) as { url?: unknown } | null;
      if (!ticket || typeof ticket.url !== "string") throw "the upload was not accepted";
      const res = await deps.fetch(ticket.url, { method: "POST", body: bytes as Uint8Array<ArrayBuffer> });
      if (!res.ok) throw await uploadError(res);
      const text = await res.text();
      return text === "" ? null : JSON.parse(text);
    },
    listen(event: string, handler: EventHandler): Unlisten {
      return fanout.add(event, handler).remove;
    },
  };
}
