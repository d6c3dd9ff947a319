// What the reader's commands do (the "more" menu, the palette, the menu bar and the
// keys name them by id): replies, snooze, resend, junk, block, rules, print, copy
// and export of the open message or its thread.
import { render } from "preact";
import { errorText, invoke } from "../bridge/bridge";
import type { Language, Translate } from "../i18n/i18n";
import type { Shell } from "../shell/shell";
import type { Detail, MessageSummary } from "../shell/types";
import type { SeedKind } from "./compose_model";
import type { ReaderCommandId } from "./reader_ids";
import type { Views } from "./views_store";
import { cleanSubject, markdownCopy, messageLink, printDocument, textCopy } from "./body";
import * as native from "../generated/commands";

export const SAVE_DIALOG = "plugin:dialog|save";

// Copies through the clipboard service, else through a hidden text area and the
// page's copy command.
async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement("textarea");
    area.readOnly = true;
    area.value = text;
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand("copy");
    } catch {
      ok = false;
    }
    area.remove();
    return ok;
  }
}

// Prints through a hidden frame sandboxed like the body frame (it may only open the
// print dialog); the frame goes 1.5 s after the print call returns.
export function printThread(html: string): void {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const onLoad = (e: Event) => {
    const w = (e.currentTarget as HTMLIFrameElement).contentWindow;
    w?.focus();
    setTimeout(() => {
      try {
        w?.print();
      } finally {
        setTimeout(() => {
          render(null, host);
          host.remove();
        }, 1500);
      }
    }, 60);
  };
  render(<iframe class="print-frame" sandbox="allow-same-origin allow-modals" title="print" srcDoc={html} onLoad={onLoad} />, host);
}

// What the commands act on: the open message (`active`), its thread as loaded, the
// thread's last message and the last one that is not a draft (`target`).
export interface ReaderContext {
  shell: Shell;
  views: Views;
  t: Translate;
  lang: Language;
  active: MessageSummary;
  thread?: Detail[];
  latest?: Detail;
  target?: Detail;
  reply: (kind: SeedKind) => void;
}

// Opens the compose window with a copy of a message the user sent: the same
// recipients, subject, body and files.
export function resend(c: ReaderContext): void {
  const m = c.target;
  if (!m) return;
  const files = m.attachments ?? [];
  c.views.openCompose({
    mode: "new",
    prebuilt: true,
    bodyHtml: m.html ?? "",
    draft: { accountId: m.accountId, to: m.to ?? [], cc: m.cc ?? [], bcc: m.bcc ?? [], subject: m.subject ?? "", html: "", text: "", attachments: [], references: [], forwardAttachmentsFrom: files.length ? m.id : undefined },
    forwardedAttachments: files.map((x) => ({ ...x, size: x.size ?? 0 })),
  } as Parameters<Views["openCompose"]>[0]);
}

async function exportAs(c: ReaderContext, format: "eml" | "html"): Promise<void> {
  const { shell, t } = c;
  const m = c.latest ?? (c.active as unknown as Detail);
  const name = `${cleanSubject(m.subject, t("noSubject"))}.${format}`;
  let destPath: unknown;
  try {
    destPath = await invoke(SAVE_DIALOG, { defaultPath: name, filters: [{ name: format.toUpperCase(), extensions: [format] }] });
  } catch (e) {
    shell.toasts.push(`${t("rmExportFailed")}：${errorText(e)}`, "error");
    return;
  }
  if (typeof destPath !== "string" || !destPath) return;
  try {
    await native.exportMessage({ messageId: m.id, format, destPath });
    shell.toasts.push(t("rmExported"), "success", undefined, 2200);
  } catch (e) {
    shell.toasts.push(`${t("rmExportFailed")}：${errorText(e)}`, "error");
  }
}

async function copyAs(c: ReaderContext, kind: "markdown" | "text" | "link"): Promise<void> {
  const { shell, t, lang } = c;
  const m = c.latest ?? (c.active as unknown as Detail);
  let text: string | null;
  if (kind === "link") {
    text = messageLink(m);
    if (!text) {
      shell.toasts.push(t("rmNoMessageId"), "error");
      return;
    }
  } else text = kind === "markdown" ? markdownCopy(m, t, lang) : textCopy(m, t, lang);
  if (await copyText(text)) shell.toasts.push(t("rmCopied"), "success", undefined, 2200);
  else shell.toasts.push(t("rmCopyFailed"), "error");
}

// Runs the reader command `id` on the open message.
export function runReaderCommand(c: ReaderContext, id: ReaderCommandId): void {
  const { views, active, t, lang } = c;
  const actions = views.actions;
  const targets = [active];
  if (id === "reply" || id === "reply-all" || id === "forward") return c.reply(id);
  if (id === "quick-reply") return c.reply("reply");
  if (id === "snooze") {
    const r = document.querySelector(".reader-more")?.getBoundingClientRect();
    if (r && r.width > 0) views.openSnooze({ ids: [active.id], targets, rect: { left: r.right - 264, bottom: r.bottom } });
    return;
  }
  if (id === "resend") return resend(c);
  if (id === "spam") return void actions.junk(targets);
  if (id === "block-address") return actions.block(targets, "address");
  if (id === "block-domain") return actions.block(targets, "domain");
  if (id === "create-rule") {
    window.dispatchEvent(new CustomEvent("mail:create-rule", { detail: active }));
    return;
  }
  if (id === "print" || id === "export-pdf") return printThread(printDocument(c.thread ?? [active as unknown as Detail], t, lang));
  if (id === "copy-markdown") return void copyAs(c, "markdown");
  if (id === "copy-text") return void copyAs(c, "text");
  if (id === "copy-link") return void copyAs(c, "link");
  if (id === "export-eml") return void exportAs(c, "eml");
  if (id === "export-html") return void exportAs(c, "html");
  if (id.startsWith("move:")) return void actions.move(targets, id.slice(5));
}
