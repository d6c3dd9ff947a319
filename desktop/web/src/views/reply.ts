// The quick reply's seeds: replies and forwards (built as the compose window builds
// them, signature and quote in the tail), drafts of the open thread, the draft a seed
// hands to save_draft and send, and the account switch that swaps the signature.
import { DRAFT_MESSAGE_ID_SUFFIX } from "../build_settings";
import type { Language } from "../i18n/i18n";
import type { Account, Detail } from "../shell/types";
import { buildSeed, type Attachment, type Draft, type ComposeRequest, type SeedKind, type SourceMessage } from "./compose_model";
import { blockText } from "./body";
import { escapeHtml, type Address } from "./format";
import { formatSignature } from "./signature";

// A reply or forward seed of the compose window with its thread, or a draft of the
// thread being edited (kind "draft", with its draft id). `html` is the typed HTML
// when it matters (an image in it).
export interface QuickSeed {
  kind: SeedKind | "draft";
  threadId: string;
  sig: string;
  text: string;
  html?: string;
  tail: string;
  base: Draft;
  forwardedAttachments: Attachment[];
  draftId?: string;
}

// A draft's own id: the part of its Message-ID before the draft domain, else the message id.
export function draftIdOf(m: { id: string; messageIdHeader?: unknown }): string {
  const header = String(m.messageIdHeader ?? "")
    .trim()
    .replace(/^<|>$/g, "");
  return header.endsWith(DRAFT_MESSAGE_ID_SUFFIX) ? header.slice(0, -DRAFT_MESSAGE_ID_SUFFIX.length) : m.id;
}

export function replySeed(kind: SeedKind, target: SourceMessage, threadId: string, accounts: Account[], lang: Language): QuickSeed {
  return { ...buildSeed(kind, target, accounts, lang), threadId };
}

export function textToHtml(text: string): string {
  return escapeHtml(text).replace(/\n/g, "<br>");
}

const BREAK_AFTER = new Set(["P", "DIV", "LI", "BLOCKQUOTE"]);

// The visible text of a draft's own part: line breaks for br and after block
// elements, three or more line breaks reduced to two, trimmed.
export function seedText(html: string): string {
  return blockText(html, BREAK_AFTER, false);
}

// The id of the thread's message (outside drafts folders) a draft answers.
export function repliedId(thread: Detail[], inReplyTo: string | null | undefined, isDraft: (d: Detail) => boolean): string | undefined {
  if (!inReplyTo) return undefined;
  return thread.find((x) => !isDraft(x) && x.messageIdHeader === inReplyTo)?.id;
}

// The seed of a draft of the thread: its own part (before the signature or the
// quote) is what is typed; the rest is the tail.
export function draftSeed(d: Detail, thread: Detail[], isDraft: (d: Detail) => boolean): QuickSeed {
  const html = d.html ?? "";
  // A stored text's closing line break is no line of its own in the editor.
  let text = (d.text ?? "").replace(/\s+$/, "");
  let own: string | undefined;
  let tail = "";
  if (html.trim()) {
    const cut = [html.indexOf('<div class="signature"'), html.indexOf('<div class="quote-meta"')].filter((i) => i >= 0);
    const at = cut.length ? Math.min(...cut) : html.length;
    const head = html.slice(0, at);
    tail = html.slice(at);
    text = seedText(head);
    if (/<img\b/i.test(head)) own = head;
  }
  return {
    kind: "draft",
    threadId: d.threadId,
    sig: "",
    text,
    html: own,
    tail,
    base: {
      accountId: d.accountId,
      to: d.to ?? [],
      cc: d.cc ?? [],
      bcc: d.bcc ?? [],
      subject: d.subject ?? "",
      html: "",
      text: "",
      attachments: [],
      inReplyTo: d.inReplyTo,
      references: d.references ?? [],
      replyToMessageId: repliedId(thread, d.inReplyTo, isDraft),
    },
    forwardedAttachments: [],
    draftId: draftIdOf(d),
  };
}

export function hasContent(seed: QuickSeed): boolean {
  return seed.text.trim() !== "" || /<img/i.test(seed.html ?? "") || seed.base.attachments.length > 0;
}

// The body the user wrote: the typed HTML when it is set and says something (or
// there is no text), else the text as one paragraph.
function body(seed: QuickSeed): string {
  if (seed.html !== undefined && (seed.html.trim() !== "" || !seed.text)) return seed.html.trim() ? seed.html : "<p><br></p>";
  if (seed.text) return `<p>${textToHtml(seed.text)}</p>`;
  return "<p><br></p>";
}

// The draft handed to save_draft or send: the body followed by the signature and quote.
export function finalDraft(seed: QuickSeed): Draft {
  const draft: Draft = { ...seed.base, text: seed.text, html: body(seed) + seed.tail };
  if (seed.draftId) draft.id = seed.draftId;
  else delete draft.id;
  return draft;
}

// The compose window's request for a popped-out seed.
export function popOutRequest(seed: QuickSeed): ComposeRequest {
  const draft = finalDraft(seed);
  return {
    mode: seed.kind === "draft" ? "draft" : seed.kind === "forward" ? "forward" : "reply",
    draft,
    bodyHtml: draft.html,
    prebuilt: true,
    forwardedAttachments: seed.forwardedAttachments,
  };
}

const addrKey = (list: Address[]) => list.map((a) => [a.name ?? "", a.email]);

// What decides whether a draft seed changed since it was opened.
function seedKey(seed: QuickSeed): string {
  const b = seed.base;
  return JSON.stringify([seed.text, seed.html ?? "", seed.tail, b.accountId, b.subject, addrKey(b.to), addrKey(b.cc), addrKey(b.bcc), b.attachments.map((a) => a.path)]);
}

export function seedChanged(seed: QuickSeed, opened: QuickSeed): boolean {
  return seedKey(seed) !== seedKey(opened);
}

// Whether closing saves: a draft unless unchanged since it was opened, any other
// seed when it has content.
export function saveOnClose(seed: QuickSeed, opened: QuickSeed | undefined): boolean {
  if (seed.kind === "draft") return !opened || seedChanged(seed, opened);
  return hasContent(seed);
}

// Another account: its signature block replaces the old one in the tail when they
// differ (an empty block is filled too); the account is set either way.
export function withAccount(seed: QuickSeed, accountId: string, accounts: Account[]): QuickSeed {
  const next: QuickSeed = { ...seed, base: { ...seed.base, accountId } };
  const account = accounts.find((a) => a.id === accountId);
  if (!account) return next;
  const sig = formatSignature(typeof account.signature === "string" ? account.signature : "");
  if (sig === seed.sig) return next;
  const old = `<div class="signature">${seed.sig}</div>`;
  const at = seed.tail.indexOf(old);
  if (at < 0) return next;
  return { ...next, sig, tail: seed.tail.slice(0, at) + `<div class="signature">${sig}</div>` + seed.tail.slice(at + old.length) };
}
