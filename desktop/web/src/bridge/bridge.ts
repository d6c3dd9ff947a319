// The one way the interface talks to the native side: invoke a command by name,
// listen to a native event by name. The transport underneath is chosen once at start.

import type { CommandName, EventName } from "../generated/names";

export type Args = Record<string, unknown>;
// The framework's own commands ("plugin:dialog|open", …), which the shell answers itself.
export type FrameworkCommand = `plugin:${string}`;
export type InvokeName = CommandName | FrameworkCommand;
export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

export interface Transport {
  // True only inside the desktop window (the dock badge is set only there).
  readonly desktop: boolean;
  invoke(name: string, args?: Args): Promise<unknown>;
  // A command whose argument is a raw byte body with request headers (an upload).
  invokeRaw(name: string, bytes: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten;
}

let transport: Transport | null = null;

export function setTransport(next: Transport): void {
  transport = next;
}

function current(): Transport {
  if (!transport) throw new Error("bridge: no transport");
  return transport;
}

export function inDesktop(): boolean {
  return transport?.desktop ?? false;
}

// Keys whose value is undefined are left out of the argument object.
function compact(args: Args): Args {
  const out: Args = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

// "Command {} not allowed by ACL": the text of a refused call, as the native check words it.
export function notAllowedText(name: string): string {
  return `Command ${name} not allowed by ACL`;
}

// Only the top frame of the window's own page may call commands. The mail body's
// frame (about:srcdoc, same origin) and any other subframe are refused here, before
// anything is sent; the native side refuses such calls as well. Without a window
// (unit tests under node) there is no frame to check.
export function isTopFrame(win: Window | undefined = globalThis.window): boolean {
  if (!win) return true;
  try {
    return win === win.top && win.location.href !== "about:srcdoc";
  } catch {
    return false;
  }
}

export function invoke<T = unknown>(name: InvokeName, args?: Args): Promise<T> {
  if (!isTopFrame()) return Promise.reject(notAllowedText(name));
  try {
    return current().invoke(name, args === undefined ? undefined : compact(args)) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function invokeRaw<T = unknown>(name: CommandName, bytes: Uint8Array, headers: Record<string, string> = {}): Promise<T> {
  if (!isTopFrame()) return Promise.reject(notAllowedText(name));
  try {
    return current().invokeRaw(name, bytes, headers) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen(event: EventName, handler: EventHandler): Unlisten {
  return current().listen(event, handler);
}

// A rejected command carries its error text; anything else is turned into text too.
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

// Handlers of one event name, shared by the transports that fan events out themselves.
export class EventFanout {
  private handlers = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): { first: boolean; remove: () => boolean } {
    let set = this.handlers.get(event);
    const first = !set;
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return {
      first,
      // Answers whether that was the last handler of the event.
      remove: () => {
        const s = this.handlers.get(event);
        if (!s) return false;
        s.delete(handler);
        if (s.size > 0) return false;
        this.handlers.delete(event);
        return true;
      },
    };
  }

  emit(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h(payload);
      } catch (e) {
        console.error(`handler of ${event} failed`, e);
      }
    }
  }
}
