// A localStorage stand-in for tests under node; `failing` makes every call throw.
export function installStorage(failing = false): Map<string, string> {
  const data = new Map<string, string>();
  const fail = () => {
    throw new Error("storage unavailable");
  };
  (globalThis as { localStorage?: unknown }).localStorage = {
    getItem: (k: string) => (failing ? fail() : data.get(k) ?? null),
    setItem: (k: string, v: string) => (failing ? fail() : void data.set(k, String(v))),
    removeItem: (k: string) => void data.delete(k),
  };
  return data;
}
