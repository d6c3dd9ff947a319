// Transport of the desktop window (WebKitGTK).
//
// Commands: the page posts { cmd, args } to the script-message handler "orvanta"
// (window.webkit.messageHandlers.orvanta.postMessage), which the native shell
// registers with reply. The returned promise resolves with the command's JSON
// result, or rejects with an error whose message is the command's error text. An
// upload posts { cmd, bytes, headers } instead: the raw body as a typed array and
// its request headers.
//
// Events: the native shell runs window.__orvantaEmit(name, payload) in the page
// (webkit_web_view_evaluate_javascript) for every native event; payload is the
// event's JSON value (null when it has none).
import { EventFanout, type Args, type EventHandler, type Transport, type Unlisten } from "./bridge";

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __orvantaEmit?: (event: string, payload: unknown) => void;
  }
}

export const MESSAGE_HANDLER = "orvanta";

export function createDesktopTransport(win: Window = window): Transport {
  const fanout = new EventFanout();
  win.__orvantaEmit = (event, payload) => fanout.emit(event, payload ?? null);
  return {
    desktop: true,
    invoke(name: string, args?: Args): Promise<unknown> {
      const handler = win.webkit?.messageHandlers?.[MESSAGE_HANDLER];
      if (!handler) return Promise.reject("not running in the desktop window");
      return handler.postMessage(args === undefined ? { cmd: name } : { cmd: name, args });
    },
    invokeRaw(name: string, bytes: Uint8Array, headers: Record<string, string>): Promise<unknown> {
      const handler = win.webkit?.messageHandlers?.[MESSAGE_HANDLER];
      if (!handler) return Promise.reject("not running in the desktop window");
      return handler.postMessage({ cmd: name, bytes, headers });
    },
    listen(event: string, handler: EventHandler): Unlisten {
      return fanout.add(event, handler).remove;
    },
  };
}
