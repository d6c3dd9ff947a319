// Local storage of the interface. Storage that cannot be read or written gives
// the defaults on read and skips the write.

export const KEYS = {
  layout: "orvanta.layout.v1",
  pinnedFirst: "orvanta.pinnedFirst",
  updateSkip: "orvanta.update.skip",
  sidebar: "orvanta.sidebar.v3",
  recentSearches: "orvanta.recentSearches",
  keymap: "orvanta.keymap",
} as const;

function store(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // skipped: storage unavailable or full
  }
}

export function readJson(key: string): unknown {
  const text = readText(key);
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}

// Every value except "0" (and a failing storage) reads as on.
export function readPinnedFirst(): boolean {
  return readText(KEYS.pinnedFirst) !== "0";
}

export function writePinnedFirst(on: boolean): void {
  writeText(KEYS.pinnedFirst, on ? "1" : "0");
}
