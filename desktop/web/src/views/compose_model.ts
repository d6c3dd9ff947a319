// What opens the compose window and what it hands out: requests, drafts, the snapshot
// key, reply and forward seeds with their quote, and the schedule menu's times.
import type { Language } from "../i18n/i18n";
import type { Account } from "../shell/types";
import { cleanHtml } from "./clean";
import { formatSignature } from "./signature";
import { dayAt, daysUntil, escapeHtml, fullDateTime, hhmm, type Address } from "./format";
import type { Attachment, Draft, DraftAttachment, MessageDetail } from "../generated/records";
export type { Attachment, Draft, DraftAttachment };

export type ComposeMode = "new" | "draft" | "reply" | "forward";

export interface ComposeRequest {
  mode: ComposeMode;
  draft: Draft;
  bodyHtml: string;
  prebuilt?: boolean;
  forwardedAttachments?: Attachment[];
  // The window holds the only copy of what it opens with (a popped-out quick reply
  // with something typed): closing it saves a draft even when nothing changed.
  unsaved?: boolean;
}

// The fields of a message that replies and forwards read (those of a thread's
// message, most of them optional), with its Message-ID and its folder's role.
export interface SourceMessage
  extends Pick<MessageDetail, "id" | "accountId" | "date">,
    Partial<Pick<MessageDetail, "from" | "to" | "cc" | "replyTo" | "subject" | "references" | "html" | "text" | "attachments">> {
  messageId?: string;
  folderRole?: string;
}

export type SeedKind = "reply" | "reply-all" | "forward";

export interface ReplySeed {
  kind: SeedKind;
  sig: string;
  text: string;
  tail: string;
  base: Draft;
  forwardedAttachments: Attachment[];
}

export function emptyDraft(accountId: string): Draft {
  return { accountId, to: [], cc: [], bcc: [], subject: "", html: "", text: "", attachments: [], references: [] };
}

export function newMessageRequest(accountId: string, to: Address[] = []): ComposeRequest {
  return { mode: "new", draft: { ...emptyDraft(accountId), to }, bodyHtml: "" };
}

export function snapshotKey(d: Pick<Draft, "accountId" | "to" | "cc" | "bcc" | "subject" | "html" | "attachments">): string {
  return JSON.stringify([d.accountId, d.to, d.cc, d.bcc, d.subject, d.html, d.attachments.map((a) => a.path)]);
}

const lower = (s: string | undefined) => (s ?? "").toLowerCase();

export function replySubject(subject: string): string {
  return /^\s*(re|回复)\s*[:：]/i.test(subject) ? subject : `Re: ${subject}`;
}

export function forwardSubject(subject: string): string {
  return /^\s*(fwd?|转发)\s*[:：]/i.test(subject) ? subject : `Fwd: ${subject}`;
}

function quoteHeader(date: string, name: string, lang: Language): string {
  const d = escapeHtml(date);
  const n = escapeHtml(name);
  if (lang === "en") return `On ${d}, ${n} wrote:`;
  if (lang === "ja") return `${d}、${n} さんは書きました：`;
  if (lang === "ko") return `${d}에 ${n} 님이 작성:`;
  return `${d} ${n} 写道：`;
}

// The body a stored draft opens with: its HTML, else its text as one paragraph
// (a draft the command-line tool wrote, or a scheduled mail it queued, may
// carry text alone).
export function draftBodyHtml(draft: Pick<Draft, "html" | "text">): string {
  if (draft.html) return draft.html;
  return draft.text ? `<p>${escapeHtml(draft.text).replace(/\n/g, "<br>")}</p>` : "";
}

export function quoteBlock(m: Pick<SourceMessage, "from" | "date" | "html" | "text">, lang: Language): string {
  const name = m.from?.name?.trim() ? m.from.name : (m.from?.email ?? "");
  const body = m.html && m.html.trim() ? cleanHtml(m.html) : `<p>${escapeHtml(m.text ?? "").replace(/\n/g, "<br>")}</p>`;
  return (
    `<br><br><div class="quote-meta" style="color:#888;font-size:12px">${quoteHeader(fullDateTime(m.date, lang), name, lang)}</div>` +
    `<blockquote style="margin:8px 0 0 0;padding-left:12px;border-left:2px solid #c7c7cc;color:#555">${body}</blockquote>`
  );
}

// The message a reply or forward answers, from the open thread (Drafts left out).
export function seedTarget(kind: SeedKind, thread: SourceMessage[], accounts: Account[]): SourceMessage | undefined {
  const candidates = thread.filter((m) => m.folderRole !== "drafts").sort((a, b) => a.date - b.date);
  if (kind === "forward") return candidates.at(-1);
  const own = new Set(accounts.map((a) => lower(a.email)));
  return candidates.filter((m) => !own.has(lower(m.from?.email))).at(-1) ?? candidates.at(-1);
}

export function buildSeed(kind: SeedKind, m: SourceMessage, accounts: Account[], lang: Language): ReplySeed {
  const own = new Set(accounts.map((a) => lower(a.email)));
  const to = kind === "forward" ? [] : m.replyTo?.length ? m.replyTo : m.from ? [m.from] : [];
  const inTo = new Set(to.map((a) => lower(a.email)));
  const cc: Address[] = [];
  if (kind === "reply-all") {
    for (const a of [...(m.to ?? []), ...(m.cc ?? [])]) {
      const e = lower(a.email);
      if (own.has(e) || inTo.has(e) || cc.some((c) => lower(c.email) === e)) continue;
      cc.push(a);
    }
  }
  const account = accounts.find((a) => a.id === m.accountId);
  const sig = formatSignature(typeof account?.signature === "string" ? account.signature : "");
  const reply = kind !== "forward";
  const attachments = m.attachments ?? [];
  const base: Draft = {
    ...emptyDraft(m.accountId),
    to,
    cc,
    subject: reply ? replySubject(m.subject ?? "") : forwardSubject(m.subject ?? ""),
    references: reply ? [...(m.references ?? []), ...(m.messageId ? [m.messageId] : [])] : [],
  };
  if (reply) {
    base.inReplyTo = m.messageId;
    base.replyToMessageId = m.id;
  } else if (attachments.length) {
    base.forwardAttachmentsFrom = m.id;
  }
  return {
    kind,
    sig,
    text: "",
    tail: `<div class="signature">${sig}</div>` + quoteBlock(m, lang),
    base,
    forwardedAttachments: reply ? [] : attachments,
  };
}

export function requestFromSeed(seed: ReplySeed): ComposeRequest {
  const body = "<p><br></p>" + seed.tail;
  return {
    mode: seed.kind === "forward" ? "forward" : "reply",
    draft: { ...seed.base, html: body, text: "" },
    bodyHtml: body,
    prebuilt: true,
    forwardedAttachments: seed.forwardedAttachments,
  };
}

export interface TimeChoice {
  id: string;
  label: string;
  at: number;
}

export function scheduleChoices(nowMs = Date.now()): TimeChoice[] {
  const now = new Date(nowMs);
  const today18 = dayAt(now, 0, 18);
  return [
    { id: "h1", label: "schedule1h", at: nowMs + 3_600_000 },
    { id: "today18", label: "scheduleToday18", at: today18 > nowMs ? today18 : dayAt(now, 1, 18) },
    { id: "tomorrow8", label: "scheduleTomorrow8", at: dayAt(now, 1, 8) },
    { id: "monday8", label: "scheduleMonday8", at: dayAt(now, daysUntil(now, 1), 8) },
  ];
}

// M/D HH:MM, the hint beside each schedule choice.
export function scheduleHint(ms: number): string {
  const d = new Date(ms);
  return `${d.getMonth() + 1}/${d.getDate()} ${hhmm(d)}`;
}

export function snoozeChoices(nowMs = Date.now()): TimeChoice[] {
  const now = new Date(nowMs);
  const h3 = nowMs + 10_800_000;
  const h3d = new Date(h3);
  const plain = h3d.getDate() !== now.getDate() || h3d.getMonth() !== now.getMonth() || h3d.getHours() < 12;
  const tonight = dayAt(now, 0, 19);
  return [
    { id: "h3", label: plain ? "snooze3hPlain" : "snooze3h", at: h3 },
    // Once 19:00 has passed the choice is tomorrow evening's, and says so.
    tonight > nowMs ? { id: "tonight19", label: "snoozeTonight19", at: tonight } : { id: "tonight19", label: "snoozeTomorrow19", at: dayAt(now, 1, 19) },
    { id: "tomorrow8", label: "snoozeTomorrow8", at: dayAt(now, 1, 8) },
    { id: "weekend", label: "snoozeWeekend", at: dayAt(now, daysUntil(now, 6), 8) },
    { id: "monday8", label: "snoozeMonday8", at: dayAt(now, daysUntil(now, 1), 8) },
  ];
}

const ZH_DAYS = "日一二三四五六";

export function snoozeHint(ms: number, lang: Language): string {
  const d = new Date(ms);
  if (lang === "zh") return `周${ZH_DAYS[d.getDay()]} ${hhmm(d)}`;
  if (lang === "en") return `${d.toLocaleDateString("en-US", { weekday: "short" })} ${hhmm(d)}`;
  const day = d.toLocaleDateString(lang === "ja" ? "ja-JP" : "ko-KR", { weekday: "short" });
  return `(${day}) ${hhmm(d)}`;
}
