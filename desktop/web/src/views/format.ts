// Text helpers shared by the views: display names, address parsing and checks,
// initials and avatar colours, sizes, dates and calendar days, Markdown-free
// snippets, mailbox keys and date groups.
import type { Language } from "../i18n/i18n";
import { localeOf } from "../i18n/i18n";
import type { MailboxRef } from "../shell/types";

import type { Address } from "../generated/records";
export type { Address };

export function displayName(a: Address | undefined | null): string {
  if (!a) return "";
  return a.name && a.name.trim() ? a.name : a.email;
}

export function displayNames(list: Address[] | undefined): string {
  return (list ?? []).map(displayName).join(", ");
}

// "name <address>" gives the unquoted name and the address; anything else is the address.
export function parseAddress(text: string): Address | null {
  const s = text.trim();
  if (!s) return null;
  const m = /^(.*)<([^<>]*)>$/.exec(s);
  if (m) {
    const name = m[1].trim().replace(/^"(.*)"$/, "$1").trim();
    const email = m[2].trim();
    return name ? { name, email } : { email };
  }
  return { email: s };
}

export function isAddress(email: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email);
}

export function initials(text: string | undefined): string {
  const s = (text ?? "").trim();
  if (!s) return "?";
  if (/[\u4e00-\u9fff]/.test(s)) return Array.from(s)[0];
  const letters = s
    .split(/\s+/)
    .slice(0, 2)
    .map((w) => Array.from(w)[0] ?? "")
    .join("")
    .toUpperCase();
  return letters || Array.from(s)[0].toUpperCase();
}

const HUES = [205, 178, 152, 30, 4, 42, 96, 190];

export function avatarColor(email: string): string {
  let h = 0;
  for (let i = 0; i < email.length; i++) h = (h * 31 + email.charCodeAt(i)) % 360;
  return `hsl(${HUES[h % 8]} 56% 46%)`;
}

export function sizeText(size: number | undefined): string {
  if (!size) return "";
  if (size < 1024) return `${size} B`;
  if (size < 1_048_576) return `${Math.round(size / 1024)} KB`;
  return `${(size / 1_048_576).toFixed(1)} MB`;
}

const WORDS: Record<Language, { today: string; yesterday: string; tomorrow: string }> = {
  zh: { today: "今天", yesterday: "昨天", tomorrow: "明天" },
  en: { today: "Today", yesterday: "Yesterday", tomorrow: "Tomorrow" },
  ja: { today: "今日", yesterday: "昨日", tomorrow: "明日" },
  ko: { today: "오늘", yesterday: "어제", tomorrow: "내일" },
};

export const two = (n: number) => String(n).padStart(2, "0");
export const hhmm = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;
const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

function monthDay(d: Date, lang: Language): string {
  if (lang === "zh") return `${d.getMonth() + 1}月${d.getDate()}日`;
  return d.toLocaleDateString(localeOf(lang), { month: "short", day: "numeric" });
}

export function listTime(ms: number, lang: Language, now = Date.now()): string {
  const d = new Date(ms);
  const n = new Date(now);
  if (sameDay(d, n)) return hhmm(d);
  if (sameDay(d, new Date(now - 86_400_000))) return WORDS[lang].yesterday;
  if (d.getFullYear() === n.getFullYear()) return monthDay(d, lang);
  if (lang === "zh" || lang === "ja") return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()}`;
  return d.toLocaleDateString(localeOf(lang), { year: "numeric", month: "short", day: "numeric" });
}

export function shortDateTime(ms: number, lang: Language, now = Date.now()): string {
  const d = new Date(ms);
  if (sameDay(d, new Date(now))) return `${WORDS[lang].today} ${hhmm(d)}`;
  if (sameDay(d, new Date(now + 86_400_000))) return `${WORDS[lang].tomorrow} ${hhmm(d)}`;
  return `${monthDay(d, lang)} ${hhmm(d)}`;
}

export function fullDateTime(ms: number, lang: Language): string {
  const d = new Date(ms);
  const y = d.getFullYear();
  const m = d.getMonth() + 1;
  const day = d.getDate();
  if (lang === "zh" || lang === "ja") return `${y}年${m}月${day}日 ${hhmm(d)}`;
  if (lang === "ko") return `${y}년 ${m}월 ${day}일 ${hhmm(d)}`;
  return d.toLocaleString("en-US", { year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

// Day N of the local calendar at hh:00.
export function dayAt(now: Date, days: number, hour: number): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, hour, 0, 0, 0).getTime();
}

// Days until the next given weekday (0 = Sunday); a full week when it is today.
export function daysUntil(now: Date, weekday: number): number {
  const n = (weekday - now.getDay() + 7) % 7;
  return n === 0 ? 7 : n;
}

// A snippet without Markdown marks, for the rows and collapsed cards.
export function plainSnippet(text: string | undefined): string {
  let s = text ?? "";
  if (!/[#*_~`[|]/.test(s)) return s;
  s = s
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\*\*|__|~~/g, "")
    .replace(/`+/g, "")
    .replace(/(^|\s)#{1,6} /g, "$1")
    .replace(/(^|\s)[-*+] \[[ xX]\]/g, "$1")
    .replace(/\|?(\s*:?-{3,}:?\s*\|){1,}(\s*:?-{3,}:?\s*)?\|?/g, (m) => ((m.match(/-{3,}/g) ?? []).length >= 2 ? " " : m));
  return s.replace(/\s+/g, " ").trim();
}

// Two mailboxes denote one sidebar entry when their keys are equal.
export function mailboxKey(ref: MailboxRef): string {
  switch (ref.kind) {
    case "role":
      return `role:${ref.role}:${ref.accountId ?? "*"}`;
    case "pinned":
      return `pinned:${ref.accountId ?? "*"}`;
    case "folder":
      return `folder:${ref.folderId}`;
    default:
      return ref.kind;
  }
}

export type GroupId = "pinned" | "today" | "yesterday" | "week" | "earlier";
export const GROUP_ORDER: GroupId[] = ["pinned", "today", "yesterday", "week", "earlier"];
export const GROUP_LABELS: Record<GroupId, string> = {
  pinned: "groupPinned",
  today: "groupToday",
  yesterday: "groupYesterday",
  week: "groupWeek",
  earlier: "groupEarlier",
};

const DAY = 86_400_000;

// Local midnights of today, yesterday and this week's Monday (calendar-wise).
export function midnights(now = Date.now()): { today: number; yesterday: number; monday: number } {
  const d = new Date(now);
  const at = (back: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() - back).getTime();
  return { today: at(0), yesterday: at(1), monday: at((d.getDay() + 6) % 7) };
}

export function dateGroup(date: number, now = Date.now()): Exclude<GroupId, "pinned"> {
  const d = new Date(now);
  const t0 = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  if (date >= t0) return "today";
  if (date >= t0 - DAY) return "yesterday";
  if (date >= t0 - ((d.getDay() + 6) % 7) * DAY) return "week";
  return "earlier";
}

export function groupRange(id: GroupId, now = Date.now()): { after?: number; before?: number } | null {
  const m = midnights(now);
  switch (id) {
    case "today":
      return { after: m.today };
    case "yesterday":
      return { after: m.yesterday, before: m.today };
    case "week":
      return { after: m.monday, before: m.yesterday };
    case "earlier":
      return { before: m.monday };
    default:
      return null;
  }
}

export interface Group<T> {
  id: GroupId;
  items: T[];
}

export function groupItems<T extends { pinned?: boolean; date?: number }>(items: T[], pinnedFirst: boolean, now = Date.now()): Group<T>[] {
  const buckets = new Map<GroupId, T[]>(GROUP_ORDER.map((g) => [g, []]));
  for (const m of items) {
    const id: GroupId = pinnedFirst && m.pinned === true ? "pinned" : dateGroup(Number(m.date ?? 0), now);
    buckets.get(id)!.push(m);
  }
  return GROUP_ORDER.filter((g) => buckets.get(g)!.length > 0).map((g) => ({ id: g, items: buckets.get(g)! }));
}

export function escapeHtml(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}
