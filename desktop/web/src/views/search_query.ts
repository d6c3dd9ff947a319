// What the interface knows of the query language: tokens, when a text is still too
// incomplete to search, and the recent searches kept in local storage.
import { SEARCH_OPERATORS } from "../generated/names";
import { KEYS, readJson, writeJson } from "../shell/storage";

// The operators of the native query language (mail-core/search/operators.h).
export const OPERATORS = SEARCH_OPERATORS;
export const RECENT_MAX = 12;
export const RECENT_SAVE_MS = 1200;

export const TIPS = [
  { shown: "from:", desc: "tipFrom", insert: "from:" },
  { shown: "subject:", desc: "tipSubject", insert: "subject:" },
  { shown: "has: attachments", desc: "tipAttach", insert: "has:attachments" },
  { shown: "is: unread", desc: "tipUnread", insert: "is:unread" },
  { shown: "last week", desc: "tipLastWeek", insert: "last week" },
] as const;

export interface Token {
  value: string;
  quoted: boolean;
}

// White space separates tokens outside double quotes; a quote toggles quoting.
export function tokenize(text: string): Token[] {
  const out: Token[] = [];
  let cur: Token | null = null;
  let inQuote = false;
  for (const ch of text) {
    if (ch === '"') {
      cur ??= { value: "", quoted: true };
      inQuote = !inQuote;
      continue;
    }
    if (!inQuote && /\s/.test(ch)) {
      if (cur) out.push(cur);
      cur = null;
      continue;
    }
    cur ??= { value: "", quoted: false };
    cur.value += ch;
  }
  if (cur) out.push(cur);
  return out;
}

function bareOperator(t: Token): boolean {
  if (t.quoted) return false;
  const i = t.value.indexOf(":");
  if (i < 1) return false;
  return OPERATORS.includes(t.value.slice(0, i).toLowerCase()) && t.value.slice(i + 1).trim() === "";
}

export function isIncomplete(text: string): boolean {
  if (text.trim() === "") return true;
  return tokenize(text).every(bareOperator);
}

export function normalizeRecent(text: string): string {
  return text
    .split(/\s+/)
    .filter((p) => p !== "" && p !== '"')
    .filter((p) => !(p.endsWith(":") && OPERATORS.includes(p.slice(0, -1).toLowerCase())))
    .join(" ")
    .trim();
}

export function readRecent(): string[] {
  const v = readJson(KEYS.recentSearches);
  if (!Array.isArray(v)) return [];
  return v.filter((x): x is string => typeof x === "string").slice(0, RECENT_MAX);
}

export function saveRecent(text: string): string[] {
  const n = normalizeRecent(text);
  const list = readRecent();
  if (!n) return list;
  const next = [n, ...list.filter((x) => x !== n)].slice(0, RECENT_MAX);
  writeJson(KEYS.recentSearches, next);
  return next;
}

export function clearRecent(): void {
  writeJson(KEYS.recentSearches, []);
}
