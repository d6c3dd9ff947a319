// Text helpers of the compose, settings, wizard, snooze and contacts views: address
// parsing and checks, initials and avatar colours, file sizes and date-time texts.
import { localeOf, type Language } from "../i18n/i18n";

export interface Address {
  name?: string;
  email: string;
}

export function displayName(a: Address | undefined | null): string {
  if (!a) return "";
  return a.name && a.name.trim() ? a.name : a.email;
}

// "name <address>" gives the unquoted name and the address; other text is the address.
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

const WORDS: Record<Language, { today: string; tomorrow: string }> = {
  zh: { today: "今天", tomorrow: "明天" },
  en: { today: "Today", tomorrow: "Tomorrow" },
  ja: { today: "今日", tomorrow: "明日" },
  ko: { today: "오늘", tomorrow: "내일" },
};

export const two = (n: number) => String(n).padStart(2, "0");
export const hhmm = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;
const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

function monthDay(d: Date, lang: Language): string {
  if (lang === "zh") return `${d.getMonth() + 1}月${d.getDate()}日`;
  return d.toLocaleDateString(localeOf(lang), { month: "short", day: "numeric" });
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
