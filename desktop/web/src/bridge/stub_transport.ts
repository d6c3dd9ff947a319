// In-memory transport for unit tests: canned command answers, recorded calls,
// and events emitted by the test.
import { EventFanout, type Args, type EventHandler, type Transport, type Unlisten } from "./bridge";

export type StubAnswer = (args: Args | undefined) => unknown;

export interface StubTransport extends Transport {
  calls: Array<{ name: string; args: Args | undefined }>;
  // A command without a handler rejects with "unknown command: <name>".
  handle(name: string, answer: StubAnswer): void;
  emit(event: string, payload?: unknown): void;
}

export function createStubTransport(answers: Record<string, StubAnswer> = {}, desktop = false): StubTransport {
  const table = new Map(Object.entries(answers));
  const fanout = new EventFanout();
  const calls: StubTransport["calls"] = [];
  return {
    desktop,
    calls,
    handle(name, answer) {
      table.set(name, answer);
    },
    emit(event, payload = null) {
      fanout.emit(event, payload);
    },
    async invoke(name: string, args?: Args): Promise<unknown> {
      calls.push({ name, args });
      const answer = table.get(name);
      if (!answer) throw `unknown command: ${name}`;
      return answer(args);
    },
    // An upload is recorded and answered like a command whose arguments are its headers.
    async invokeRaw(name: string, bytes: Uint8Array, headers: Record<string, string>): Promise<unknown> {
      const args = { ...headers, size: bytes.length };
      calls.push({ name, args });
      const answer = table.get(name);
      if (!answer) throw `unknown command: ${name}`;
      return answer(args);
    },
    listen(event: string, handler: EventHandler): Unlisten {
      return fanout.add(event, handler).remove;
    },
  };
}
