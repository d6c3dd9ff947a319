// Reply and forward seeds of the reader's quick reply, and the draft they give.
import type { Language } from "../i18n/i18n";
import type { Account } from "../shell/types";
import { forwardSubject, quoteBlock, replySubject as replyPrefixed } from "./compose_model";
import { escapeHtml, type Address } from "./format";

export interface Detail {
  id: string;
  accountId: string;
  folderId: string;
  threadId: string;
  subject?: string;
  from?: Address;
  to?: Address[];
  cc?: Address[];
  bcc?: Address[];
  replyTo?: Address[];
  date?: number;
  html?: string;
  text?: string;
  messageIdHeader?: string;
  references?: string[];
  attachments?: { id: string; filename: string; size?: number; inline?: boolean }[];
  hasRemoteImages?: boolean;
  [key: string]: unknown;
}

export interface Draft {
  id?: string;
  accountId: string;
  to: Address[];
  cc: Address[];
  bcc: Address[];
  subject: string;
  html: string;
  text: string;
  attachments: { path: string; filename: string; size: number }[];
  inReplyTo?: string;
  references: string[];
  replyToMessageId?: string;
  forwardAttachmentsFrom?: string;
}

export interface ReplySeed {
  kind: "reply" | "reply-all" | "forward";
  threadId: string;
  sig: string;
  text: string;
  html?: string;
  tail: string;
  base: Draft;
  forwardedAttachments: NonNullable<Detail["attachments"]>;
}

const lower = (s: string | undefined) => (s ?? "").toLowerCase();

export function replySubject(subject: string, kind: ReplySeed["kind"]): string {
  return kind === "forward" ? forwardSubject(subject) : replyPrefixed(subject);
}

// Forward: the latest message; a reply: the latest one not sent by the user, else the latest.
export function replyTarget(thread: Detail[], kind: ReplySeed["kind"], accounts: Account[], isDraft: (d: Detail) => boolean): Detail | undefined {
  const own = new Set(accounts.map((a) => lower(a.email)));
  const candidates = thread.filter((d) => !isDraft(d));
  if (kind === "forward") return candidates.at(-1);
  return [...candidates].reverse().find((d) => !own.has(lower(d.from?.email))) ?? candidates.at(-1);
}

export function textToHtml(text: string): string {
  return escapeHtml(text).replace(/\n/g, "<br>");
}

export function buildSeed(d: Detail, kind: ReplySeed["kind"], accounts: Account[], lang: Language, sig = ""): ReplySeed {
  const own = new Set(accounts.map((a) => lower(a.email)));
  const to = kind === "forward" ? [] : d.replyTo && d.replyTo.length ? d.replyTo : d.from ? [d.from] : [];
  const toSet = new Set(to.map((a) => lower(a.email)));
  const cc =
    kind === "reply-all" ? [...(d.to ?? []), ...(d.cc ?? [])].filter((a) => !own.has(lower(a.email)) && !toSet.has(lower(a.email))) : [];
  const quote = quoteBlock({ from: d.from, date: d.date ?? 0, html: d.html, text: d.text }, lang);
  const refs = [...(d.references ?? [])];
  if (d.messageIdHeader && !refs.includes(d.messageIdHeader)) refs.push(d.messageIdHeader);
  return {
    kind,
    threadId: d.threadId,
    sig,
    text: "",
    tail: `<div class="signature">${sig}</div>${quote}`,
    base: {
      accountId: d.accountId,
      to,
      cc,
      bcc: [],
      subject: replySubject(d.subject ?? "", kind),
      html: "",
      text: "",
      attachments: [],
      inReplyTo: kind === "forward" ? undefined : d.messageIdHeader,
      references: refs,
      replyToMessageId: d.id,
      forwardAttachmentsFrom: kind === "forward" && d.attachments?.length ? d.id : undefined,
    },
    forwardedAttachments: kind === "forward" ? (d.attachments ?? []) : [],
  };
}

export function hasContent(seed: ReplySeed): boolean {
  return seed.text.trim() !== "" || /<img/i.test(seed.html ?? "") || seed.base.attachments.length > 0;
}

// The draft handed to save_draft or send: typed body followed by the signature and quote.
export function finalDraft(seed: ReplySeed, draftId?: string): Draft {
  let body: string;
  if (seed.html !== undefined && (seed.html.trim() !== "" || !seed.text)) body = seed.html.trim() ? seed.html : "<p><br></p>";
  else if (seed.text) body = `<p>${textToHtml(seed.text)}</p>`;
  else body = "<p><br></p>";
  const draft: Draft = { ...seed.base, text: seed.text, html: body + seed.tail };
  if (draftId) draft.id = draftId;
  else delete draft.id;
  return draft;
}
