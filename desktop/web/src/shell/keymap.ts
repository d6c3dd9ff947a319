// The single-key shortcuts of the list and the reader: the actions in help order
// with their label keys and default keys, the user's custom map (one key per
// action, kept in local storage and in memory), key names and key labels.
import { KEYS, readJson, writeJson } from "./storage";

export const KEY_ACTIONS = [
  ["next", "shortcutNextOne", ["j"]],
  ["prev", "shortcutPrevOne", ["k"]],
  ["open", "shortcutOpen", ["Enter", "o"]],
  ["archive", "shortcutArchive", ["e"]],
  ["delete", "shortcutDelete", ["#", "Delete"]],
  ["block", "shortcutBlock", ["!"]],
  ["star", "shortcutStar", ["s"]],
  ["pin", "shortcutPin", ["p"]],
  ["unread", "shortcutUnread", ["u"]],
  ["snooze", "shortcutSnooze", ["h"]],
  ["reply", "shortcutReply", ["r"]],
  ["replyAll", "shortcutReplyAll", ["a"]],
  ["forward", "shortcutForward", ["f"]],
  ["compose", "shortcutCompose", ["c"]],
  ["search", "shortcutSearch", ["/"]],
  ["help", "shortcutHelp", ["?"]],
] as const;

export type KeyAction = (typeof KEY_ACTIONS)[number][0];

export const RESERVED_KEYS = ["Escape", "g", "ArrowUp", "ArrowDown", "Tab", "Shift", "Meta", "Control", "Alt", "CapsLock"];

export const KEYMAP_EVENT = "mail:keymap";

type CustomMap = Partial<Record<KeyAction, string>>;

let custom: CustomMap | null = null;

function isAction(a: string): a is KeyAction {
  return KEY_ACTIONS.some(([id]) => id === a);
}

// Read once; anything that is not an object of action to key names reads as empty.
function customMap(): CustomMap {
  if (custom) return custom;
  const v = readJson(KEYS.keymap);
  const map: CustomMap = {};
  if (v && typeof v === "object" && !Array.isArray(v)) {
    for (const [a, k] of Object.entries(v as Record<string, unknown>)) if (isAction(a) && typeof k === "string" && k) map[a] = k;
  }
  custom = map;
  return map;
}

function save(map: CustomMap): void {
  custom = map;
  writeJson(KEYS.keymap, map);
  if (typeof window !== "undefined") window.dispatchEvent(new Event(KEYMAP_EVENT));
}

// Forgets the in-memory map, so that the next read takes local storage again.
export function reloadKeymap(): void {
  custom = null;
}

export function normalizeKey(key: string): string {
  return Array.from(key).length === 1 ? key.toLowerCase() : key;
}

export function keyLabel(key: string): string {
  const named: Record<string, string> = { Delete: "Del", Backspace: "⌫", " ": "Space", ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→" };
  if (key in named) return named[key];
  return Array.from(key).length === 1 ? key.toUpperCase() : key;
}

export function defaultKeys(action: KeyAction): readonly string[] {
  return KEY_ACTIONS.find(([id]) => id === action)![2];
}

export function keysOf(action: KeyAction): readonly string[] {
  const own = customMap()[action];
  return own ? [own] : defaultKeys(action);
}

export function actionOf(key: string): KeyAction | undefined {
  const k = normalizeKey(key);
  return KEY_ACTIONS.find(([id]) => keysOf(id).includes(k))?.[0];
}

export function isCustomised(action: KeyAction): boolean {
  return customMap()[action] !== undefined;
}

export type AssignResult = { ok: true } | { ok: false; reason: "reserved" } | { ok: false; reason: "conflict"; action: KeyAction };

export function assignKey(action: KeyAction, key: string): AssignResult {
  const k = normalizeKey(key);
  if (RESERVED_KEYS.includes(k)) return { ok: false, reason: "reserved" };
  const other = KEY_ACTIONS.find(([id]) => id !== action && keysOf(id).includes(k));
  if (other) return { ok: false, reason: "conflict", action: other[0] };
  const map = { ...customMap() };
  const defaults = defaultKeys(action);
  if (defaults.length === 1 && defaults[0] === k) delete map[action];
  else map[action] = k;
  save(map);
  return { ok: true };
}

export function resetKey(action: KeyAction): void {
  const map = { ...customMap() };
  delete map[action];
  save(map);
}

export function resetAllKeys(): void {
  save({});
}
