// The reader: toolbar, the open message or its whole thread as cards, bodies in a
// sandboxed frame, attachments, the remote-images bar, draft cards and the docked
// quick reply.
import { render } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText, invoke } from "../bridge/bridge";
import { isLocalDraftId } from "../build_settings";
import { useI18n } from "../i18n/context";
import { openPopup } from "../shell/popup";
import { folderLabel } from "./list";
import type { Shell, ShellState } from "../shell/shell";
import type { MessageSummary } from "../shell/types";
import * as I from "../ui/icons";
import { displayName, displayNames, fullDateTime, plainSnippet, shortDateTime, sizeText, type Address } from "./format";
import { Avatar } from "./list";
import { seedTarget, type Draft, type SeedKind, type SourceMessage } from "./compose_model";
import type { Views } from "./views_store";
import { draftIdOf, draftSeed, finalDraft, popOutRequest, repliedId, replySeed, saveOnClose, type Detail, type QuickSeed } from "./reply";
import { ComposeWindow } from "./compose_window";
import { useViewsState } from "./layer";
import { READER_CMD } from "./commands";
import { looksLikeMarkdown, markdownAvailable, renderMarkdown } from "./markdown";
import { cleanSubject, markdownCopy, messageLink, printDocument, textCopy } from "./body";
import { BodyFrame, mailFontPx } from "./body_frame";
import { QuickReply } from "./quick_reply";
import * as native from "../generated/commands";

const isDraftFolder = (state: ShellState, d: { folderId?: unknown }) => state.folders.find((f) => f.id === d.folderId)?.role === "drafts";

// The thread as the compose window's seeds read it.
function sourceMessages(state: ShellState, thread: Detail[]): SourceMessage[] {
  return thread.map((d) => ({
    ...d,
    date: d.date ?? 0,
    messageId: d.messageIdHeader,
    attachments: d.attachments?.map((x) => ({ ...x, size: x.size ?? 0 })),
    folderRole: state.folders.find((f) => f.id === d.folderId)?.role,
  }));
}

const SAVE_DIALOG = "plugin:dialog|save";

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

interface QuickState {
  key: number;
  seed: QuickSeed;
  // A draft as it was when it opened: closing it unchanged saves nothing.
  opened?: QuickSeed;
}

export function ReaderPane({ shell, views, state, dark = false }: { shell: Shell; views: Views; state: ShellState; dark?: boolean }) {
  const { t, lang } = useI18n();
  const v = useViewsState(views);
  const actions = views.actions;
  const [opened, setOpened] = useState<Set<string>>(new Set());
  const [quick, setQuickState] = useState<QuickState | null>(null);
  // The open quick reply as the handlers see it between renders.
  const quickRef = useRef<QuickState | null>(null);
  const setQuick = (q: QuickState | null) => {
    quickRef.current = q;
    setQuickState(q);
  };
  const sending = useRef(false);
  const active = state.activeSummary;
  const isDraft = (d: Detail) => isDraftFolder(state, d);

  // Closing takes the current seed and saves it unless there is nothing to keep.
  const closeQuick = async (save: boolean) => {
    const q = quickRef.current;
    setQuick(null);
    if (!q || !save || !saveOnClose(q.seed, q.opened)) return;
    try {
      await native.saveDraft({ draft: finalDraft(q.seed) });
      void shell.refreshCounts();
      void shell.reloadList();
      shell.reloadReader();
    } catch (e) {
      shell.toasts.push(t("opFailed", { e: errorText(e) }), "error");
    }
  };
  const closeQuickRef = useRef(closeQuick);
  closeQuickRef.current = closeQuick;
  // The shell's handle on the quick reply; it goes (saving) with the reader.
  useEffect(() => {
    const handle = { seed: () => quickRef.current?.seed, close: (save: boolean) => closeQuickRef.current(save) };
    views.quickReply = handle;
    return () => {
      if (views.quickReply === handle) views.quickReply = undefined;
      if (quickRef.current) void closeQuickRef.current(true);
    };
  }, []);
  useEffect(() => setOpened(new Set()), [state.activeId]);
  // A quick reply of another thread closes, saving what was typed.
  useEffect(() => {
    const q = quickRef.current;
    if (q && q.seed.threadId !== String(active?.threadId ?? "")) {
      void native.frontendLog({ message: `click:quick-auto-close seed=${q.seed.threadId} active=${String(active?.threadId ?? "-")}` }).catch(() => undefined);
      void closeQuickRef.current(true);
    }
  }, [active?.threadId]);
  // The draft pane closes (saving) when another thread opens.
  useEffect(() => {
    if (v.draftPane && v.draftPane.threadId !== active?.threadId) void views.closeDraftPane();
  }, [active?.threadId]);
  // Opening a draft in the pane closes the quick reply, saving it.
  useEffect(() => {
    if (v.draftPane && quickRef.current) void closeQuickRef.current(true);
  }, [v.draftPane?.key]);
  // Reader commands from the palette, the menu and the keys; without an open
  // message they do nothing.
  const cmd = useRef<(id: string) => void>(() => undefined);
  cmd.current = () => undefined;
  useEffect(() => {
    const on = (e: Event) => cmd.current(String((e as CustomEvent).detail ?? ""));
    window.addEventListener(READER_CMD, on);
    return () => window.removeEventListener(READER_CMD, on);
  }, []);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    void shell.fetchThread();
  }, [state.readerReload]);

  if (!active) {
    return (
      <section class="pane reader">
        <div class="pane-top" data-drag-region="" />
        <div class="empty">
          <div class="empty-icon">
            <I.MailIcon size={32} />
          </div>
          <div class="empty-title">{t("selectMessage")}</div>
          <div class="empty-hint">{t("selectMessageHint")}</div>
        </div>
      </section>
    );
  }
  const thread = (state.thread as Detail[] | undefined) ?? undefined;
  const latest = thread?.at(-1);
  const target = thread ? [...thread].reverse().find((d) => !isDraft(d)) : undefined;
  const folderRole = state.folders.find((f) => f.id === active.folderId)?.role;
  const account = state.accounts.find((a) => a.id === active.accountId);
  const inbox = state.folders.find((f) => f.accountId === active.accountId && f.role === "inbox");
  const ownAddrs = new Set(state.accounts.map((a) => a.email.toLowerCase()));
  const seen = active.seen !== false;
  const pinned = active.pinned === true;
  const targets = [active];
  const subject = (latest?.subject as string) || (active.subject as string) || t("noSubject");
  const threadId = String(active.threadId ?? "");

  const openQuick = (seed: QuickSeed) => setQuick({ key: Date.now(), seed, opened: seed.kind === "draft" ? seed : undefined });
  const reply = (kind: SeedKind) => {
    if (!thread) return;
    const source = sourceMessages(state, thread);
    const m = seedTarget(kind, source, state.accounts);
    if (!m) return;
    if (state.settings.replyView === "window") {
      if (v.draftPane) void views.closeDraftPane();
      views.replyInWindow(kind, source);
      return;
    }
    if (quickRef.current) {
      window.dispatchEvent(new Event("mail:quick-focus"));
      return;
    }
    if (v.draftPane) void views.closeDraftPane();
    openQuick(replySeed(kind, m, threadId, state.accounts, lang));
  };
  // The shell's send path; a sent quick reply closes without saving.
  const sendDraft = async (draft: Draft, quickKey?: number): Promise<void> => {
    if (sending.current) return;
    if (draft.to.length === 0) {
      shell.toasts.push(t("noRecipient"), "error");
      return;
    }
    sending.current = true;
    try {
      if (!(await views.send(draft))) return;
      if (quickKey !== undefined && quickRef.current?.key === quickKey) setQuick(null);
      void shell.refreshCounts();
      shell.reloadReader();
    } finally {
      sending.current = false;
    }
  };
  const sendQuick = (seed: QuickSeed) => sendDraft(finalDraft(seed), quickRef.current?.key);
  const popOut = (seed: QuickSeed) => {
    const q = quickRef.current;
    setQuick(null);
    views.openCompose({ ...popOutRequest(seed), unsaved: saveOnClose(seed, q?.opened) });
  };
  const heldDraft = (d: Detail) => {
    const seed = quickRef.current?.seed;
    return seed?.kind === "draft" && seed.draftId === draftIdOf(d) ? seed : undefined;
  };
  const filesLost = (d: Detail) => (d.attachments ?? []).some((a) => !a.inline);
  // Draft cards: edit in the quick reply, send, delete.
  const editDraft = async (d: Detail) => {
    const id = draftIdOf(d);
    if (heldDraft(d)) {
      void native.frontendLog({ message: `click:draft-same ${id}（小窗已是这封，只聚焦）` }).catch(() => undefined);
      window.dispatchEvent(new Event("mail:quick-focus"));
      return;
    }
    if (!isLocalDraftId(d.id) && filesLost(d)) shell.toasts.push(t("draftAttachmentsLost"), "info", undefined, 7000);
    if (quickRef.current) await closeQuick(true);
    if (v.draftPane) await views.closeDraftPane();
    openQuick(draftSeed(d, thread ?? [d], isDraft));
  };
  const sendDraftCard = async (d: Detail) => {
    const held = heldDraft(d);
    if (held) return sendQuick(held);
    const id = draftIdOf(d);
    const stored = await native.getDraft<Draft | null>({ draftId: id }).catch(() => null);
    if (!stored && filesLost(d)) return editDraft(d);
    const draft: Draft = stored ?? {
      accountId: d.accountId,
      to: d.to ?? [],
      cc: d.cc ?? [],
      bcc: d.bcc ?? [],
      subject: d.subject ?? "",
      html: d.html ?? "",
      text: d.text ?? "",
      attachments: [],
      inReplyTo: d.inReplyTo,
      references: d.references ?? [],
    };
    await sendDraft({ ...draft, id, replyToMessageId: draft.replyToMessageId ?? repliedId(thread ?? [], draft.inReplyTo, isDraft) });
  };
  const deleteDraft = async (d: Detail) => {
    const id = draftIdOf(d);
    const seed = quickRef.current?.seed;
    if (seed?.kind === "draft" && (seed.draftId === id || seed.threadId === d.threadId)) setQuick(null);
    try {
      if (id === d.id) await native.trash({ messageIds: [d.id] });
      else await native.deleteDraft({ draftId: id });
      if (shell.state.activeId === d.id) shell.closeMessage();
      void shell.refreshCounts();
      void shell.reloadList();
      shell.reloadReader();
    } catch (e) {
      shell.toasts.push(t("opFailed", { e: errorText(e) }), "error");
    }
  };

  const sentByMe = folderRole === "sent" || (!!latest?.from?.email && ownAddrs.has(latest.from.email.toLowerCase()));
  const resend = () => {
    const m = target;
    if (!m) return;
    const files = m.attachments ?? [];
    views.openCompose({
      mode: "new",
      prebuilt: true,
      bodyHtml: m.html ?? "",
      draft: { accountId: m.accountId, to: m.to ?? [], cc: m.cc ?? [], bcc: m.bcc ?? [], subject: m.subject ?? "", html: "", text: "", attachments: [], references: [], forwardAttachmentsFrom: files.length ? m.id : undefined },
      forwardedAttachments: files.map((x) => ({ ...x, size: x.size ?? 0 })),
    } as Parameters<Views["openCompose"]>[0]);
  };
  const exportAs = async (format: "eml" | "html") => {
    const m = latest ?? (active as unknown as Detail);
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
  };
  const copy = async (kind: "markdown" | "text" | "link") => {
    const m = latest ?? (active as unknown as Detail);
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
  };
  cmd.current = (id: string) => {
    if (id === "reply" || id === "reply-all" || id === "forward") return reply(id);
    if (id === "quick-reply") return reply("reply");
    if (id === "snooze") {
      const r = document.querySelector(".reader-more")?.getBoundingClientRect();
      if (r && r.width > 0) views.openSnooze({ ids: [active.id], targets, rect: { left: r.right - 264, bottom: r.bottom } });
      return;
    }
    if (id === "resend") return resend();
    if (id === "spam") return void actions.junk(targets);
    if (id === "block-address") return actions.block(targets, "address");
    if (id === "block-domain") return actions.block(targets, "domain");
    if (id === "create-rule") {
      window.dispatchEvent(new CustomEvent("mail:create-rule", { detail: active }));
      return;
    }
    if (id === "print" || id === "export-pdf") return printThread(printDocument(thread ?? [active as unknown as Detail], t, lang));
    if (id === "copy-markdown") return void copy("markdown");
    if (id === "copy-text") return void copy("text");
    if (id === "copy-link") return void copy("link");
    if (id === "export-eml") return void exportAs("eml");
    if (id === "export-html") return void exportAs("html");
    if (id.startsWith("move:")) return void actions.move(targets, id.slice(5));
  };

  return (
    <section class="pane reader">
      <div class="pane-top toolbar" data-drag-region="">
        <div class="tool-group">
          <button class="icon-btn" data-tip={t("toolCloseReader")} aria-label={t("toolCloseReader")} onClick={() => shell.closeMessage()}>
            <I.CloseIcon />
          </button>
          <button class="icon-btn" data-tip={t("toolArchive")} data-tip-key="E" aria-label={t("toolArchive")} onClick={() => void actions.archive(targets)}>
            <I.ArchiveIcon />
          </button>
        </div>
        <button class="icon-btn" data-tip={t("toolTrash")} data-tip-key="#" aria-label={t("toolTrash")} onClick={() => void actions.remove(targets)}>
          <I.TrashIcon />
        </button>
        <button class="icon-btn" data-tip={t("toolQuickReply")} aria-label={t("toolQuickReply")} onClick={() => reply("reply")}>
          <I.ReplyIcon />
        </button>
        <button
          class="icon-btn"
          data-tip={t(seen ? "toolMarkUnread" : "toolMarkRead")}
          data-tip-key="U"
          aria-label={t(seen ? "toolMarkUnread" : "toolMarkRead")}
          onClick={() => void actions.setSeen(targets, !seen)}
        >
          <I.MailIcon />
        </button>
        <button
          class={pinned ? "icon-btn on" : "icon-btn"}
          data-tip={t(pinned ? "toolUnpin" : "toolPin")}
          data-tip-key="P"
          aria-label={t(pinned ? "toolUnpin" : "toolPin")}
          onClick={() => void actions.pin(targets)}
        >
          <I.PinIcon />
        </button>
        <button class="icon-btn" data-tip={t("toolBlock")} data-tip-key="!" aria-label={t("toolBlock")} onClick={() => actions.block(targets)}>
          <I.LockIcon />
        </button>
        {(folderRole === "junk" || folderRole === "trash") && inbox && (
          <button
            class="icon-btn"
            data-tip={t(folderRole === "junk" ? "toolNotSpam" : "toolBackToInbox")}
            aria-label={t(folderRole === "junk" ? "toolNotSpam" : "toolBackToInbox")}
            onClick={() => void actions.move(targets, inbox.id)}
          >
            <I.InboxIcon />
          </button>
        )}
        {folderRole !== "junk" && <SpamButton onConfirm={() => void actions.junk(targets)} />}
        <MoreMenu shell={shell} state={state} latest={latest} sentByMe={sentByMe} onRun={(id) => cmd.current(id)} />
        <span class="grow" data-drag-region="" />
        {account && (
          <span class="acct-tag">
            <span class="acct-dot" style={{ background: String(account.color ?? "#858c97") }} />
            {account.email}
          </span>
        )}
        {typeof active.snoozeUntil === "number" && (
          <button
            class="snooze-tag"
            data-tip={t("unsnooze")}
            onClick={() => void actions.unsnooze(targets)}
          >
            <I.ClockIcon size={13} />
            {shortDateTime(active.snoozeUntil, lang)}
          </button>
        )}
        {folderRole === "drafts" && <span class="draft-tag">{t("draftLabel")}</span>}
      </div>
      <div class="reader-body">
        <header class="reader-head">
          <h2>{subject}</h2>
          {thread && thread.length > 1 && <div class="subtitle">{t("messageCount", { n: thread.length })}</div>}
        </header>
        {state.threadLoading && !thread ? (
          <div class="reader-loading">
            <div class="sk-bar w70" />
            <div class="sk-bar w90" />
            <div class="sk-bar w40" />
            <div class="dim">{t("loadingMessage")}</div>
          </div>
        ) : state.threadError && !state.threadLoading ? (
          <div class="reader-error">
            {t("messageLoadFailed")}：{state.threadError}
            <button class="link-btn" onClick={() => shell.reloadReader()}>
              {t("retry")}
            </button>
          </div>
        ) : (
          thread?.map((d) =>
            isDraft(d) ? (
              <DraftCard key={d.id} d={d} onDelete={() => void deleteDraft(d)} onEdit={() => void editDraft(d)} onSend={() => void sendDraftCard(d)} />
            ) : d === target || opened.has(d.id) ? (
              <MessageCard
                key={d.id}
                shell={shell}
                state={state}
                d={d}
                latest={d === target}
                own={ownAddrs}
                dark={dark}
                onResend={resend}
                onFold={() => setOpened(new Set([...opened].filter((x) => x !== d.id)))}
                onReply={reply}
              />
            ) : (
              <button key={d.id} class="card collapsed" onClick={() => setOpened(new Set([...opened, d.id]))}>
                <Avatar addr={d.from} size={24} />
                <span class="card-name">{displayName(d.from)}</span>
                <span class="card-snippet">{plainSnippet((d.snippet as string) ?? "")}</span>
                <span class="card-date">{shortDateTime(d.date ?? 0, lang)}</span>
              </button>
            ),
          )
        )}
        {v.draftPane && v.draftPane.threadId === active.threadId && (
          <ComposeWindow key={v.draftPane.key} views={views} request={v.draftPane.request} accounts={state.accounts} embedded />
        )}
        {quick && !v.draftPane && (
          <QuickReply
            key={quick.key}
            shell={shell}
            state={state}
            seed={quick.seed}
            onChange={(seed) => quickRef.current && setQuick({ ...quickRef.current, seed })}
            onClose={() => void closeQuick(true)}
            onSend={(seed) => void sendQuick(seed)}
            onPopOut={popOut}
            dark={dark}
          />
        )}
      </div>
    </section>
  );
}

// A draft of the thread: who it goes to, a preview, and delete, edit and send.
function DraftCard(props: { d: Detail; onDelete: () => void; onEdit: () => void; onSend: () => void }) {
  const { d } = props;
  const { t } = useI18n();
  const preview = (d.text || (d.html ?? "").replace(/<[^>]*>/g, " ").replace(/\s+/g, " ")).trim();
  return (
    <div class="card draft-card" data-id={d.id}>
      <div class="draft-head">
        <Avatar addr={d.from} size={28} />
        <span class="draft-tag">{t("draftLabel")}</span>
        <span class="draft-to">
          {t("toPrefix")} {displayNames(d.to) || "—"}
        </span>
        <span class="grow" />
        <button class="link-btn draft-delete" onClick={props.onDelete}>
          {t("delete")}
        </button>
        <button class="secondary small draft-edit" onClick={props.onEdit}>
          {t("draftEdit")}
        </button>
        <button class="primary small draft-send" onClick={props.onSend}>
          {t("send")}
        </button>
      </div>
      <div class={preview ? "draft-preview" : "draft-preview dim"}>{preview || t("draftNoContent")}</div>
    </div>
  );
}

// The junk button asks first in a small popover under it.
function SpamButton({ onConfirm }: { onConfirm: () => void }) {
  const { t } = useI18n();
  const btn = useRef<HTMLButtonElement>(null);
  const ok = useRef<HTMLButtonElement>(null);
  const [at, setAt] = useState<{ top: number; right: number } | null>(null);
  useLayoutEffect(() => {
    if (!at) return;
    ok.current?.focus();
    const close = () => setAt(null);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopImmediatePropagation();
      close();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("resize", close);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("resize", close);
    };
  }, [at]);
  const open = () => {
    const r = btn.current!.getBoundingClientRect();
    const right = Math.max(8, window.innerWidth - (r.right - 60));
    setAt({ top: r.bottom + 6, right });
  };
  return (
    <>
      <button ref={btn} class="icon-btn" data-tip={t("toolSpam")} aria-label={t("toolSpam")} onClick={open}>
        <I.JunkIcon />
      </button>
      {at && (
        <div class="popover-backdrop" onMouseDown={() => setAt(null)}>
          <div class="popover spam-confirm" style={{ top: `${at.top}px`, right: `${at.right}px` }} onMouseDown={(e) => e.stopPropagation()}>
            <div>{t("spamConfirmQ")}</div>
            <div class="dialog-buttons">
              <button class="secondary" onClick={() => setAt(null)}>
                {t("cancel")}
              </button>
              <button
                ref={ok}
                class="primary"
                onClick={() => {
                  setAt(null);
                  onConfirm();
                }}
              >
                {t("spamConfirmOk")}
              </button>
            </div>
          </div>
        </div>
      )}
    </>
  );
}

function MessageCard(props: {
  shell: Shell;
  state: ShellState;
  d: Detail;
  latest: boolean;
  own: Set<string>;
  dark: boolean;
  onResend: () => void;
  onFold: () => void;
  onReply: (kind: SeedKind) => void;
}) {
  const { shell, state, d, latest, own } = props;
  const { t, lang } = useI18n();
  const [details, setDetails] = useState(false);
  const account = state.accounts.find((a) => a.id === d.accountId);
  const fromEmail = d.from?.email ?? "";
  const isMe = account && fromEmail.toLowerCase() === account.email.toLowerCase();
  const nameOf = (a: Address) => (account && a.email.toLowerCase() === account.email.toLowerCase() ? t("me") : displayName(a));
  const remote = state.remoteHtml[d.id];
  const html = remote ?? d.html ?? "";
  const loadRemote = async (always: boolean) => {
    if (always) await shell.patchSettings({ loadRemoteImages: "always" });
    try {
      shell.setRemoteHtml(d.id, await native.loadRemoteImages<string>({ messageId: d.id }));
    } catch (e) {
      shell.toasts.push(errorText(e), "error");
    }
  };
  const files = (d.attachments ?? []).filter((a) => !a.inline || true);
  // "Save as": the native save dialog proposes the file's name; cancelled saves nothing.
  const saveAttachment = async (messageId: string, attachmentId: string, filename: string) => {
    try {
      const destPath = await invoke<unknown>(SAVE_DIALOG, { defaultPath: filename });
      if (typeof destPath !== "string" || !destPath) return;
      await native.saveAttachment({ messageId, attachmentId, destPath });
      shell.toasts.push(t("attachmentSaved"), "success", undefined, 2200);
    } catch (e) {
      shell.toasts.push(errorText(e), "error");
    }
  };
  const mdAvailable = markdownAvailable(d);
  const [md, setMd] = useState(() => mdAvailable && looksLikeMarkdown(d.text ?? ""));
  return (
    <article class="card open" data-id={d.id}>
      <div class="card-head">
        <Avatar addr={d.from} size={36} />
        <div class="card-who">
          <div class="card-from">
            {isMe ? t("me") : d.from?.name?.trim() ? `${d.from.name} <${fromEmail}>` : fromEmail}
          </div>
          <button class="recipients" onClick={() => setDetails(!details)}>
            {t("toPrefix")} {(d.to ?? []).map(nameOf).join(", ") || "—"}
          </button>
        </div>
        <span class="card-date" data-tip={fullDateTime(d.date ?? 0, lang)}>
          {shortDateTime(d.date ?? 0, lang)}
        </span>
        {mdAvailable && (
          <button class="link-btn md-toggle" onClick={() => setMd(!md)}>
            {t(md ? "mdShowSource" : "mdShowRendered")}
          </button>
        )}
        {!latest && (
          <button class="icon-btn" data-tip={t("collapseCard")} aria-label={t("collapseCard")} onClick={props.onFold}>
            <I.ChevronDownIcon />
          </button>
        )}
      </div>
      {details && (
        <div class="card-details">
          {!!d.cc?.length && <div>{t("cc")}: {displayNames(d.cc)}</div>}
          {!!d.bcc?.length && <div>{t("bcc")}: {displayNames(d.bcc)}</div>}
          {!!d.replyTo?.length && <div>{t("replyTo")}: {displayNames(d.replyTo)}</div>}
          <div>{t("from")}: {fromEmail}</div>
        </div>
      )}
      {d.hasRemoteImages && remote === undefined && (
        <div class="remote-bar">
          <span>{t("remoteImagesBlocked")}</span>
          <button class="link-btn" onClick={() => void loadRemote(false)}>
            {t("showImages")}
          </button>
          <button class="link-btn" onClick={() => void loadRemote(true)}>
            {t("alwaysShowImages")}
          </button>
        </div>
      )}
      <div class="card-body">
        {md && mdAvailable ? (
          <BodyFrame html={renderMarkdown(d.text ?? "")} remote={false} dark={props.dark} fontPx={mailFontPx(state.settings.uiScale)} styled={false} onError={(e) => shell.toasts.push(e, "error")} />
        ) : html.trim() ? <BodyFrame html={html} remote={remote !== undefined || state.settings.loadRemoteImages === "always"} dark={props.dark} fontPx={mailFontPx(state.settings.uiScale)} onError={(e) => shell.toasts.push(e, "error")} /> : d.text ? <pre class="plain">{d.text}</pre> : <div class="dim">{t("noContent")}</div>}
      </div>
      {latest && (
        <div class="reply-bar">
          <button class="pill" data-tip-key="R" onClick={() => props.onReply("reply")}>
            <I.ReplyIcon size={14} /> {t("toolReply")}
          </button>
          <button class="pill" data-tip-key="A" onClick={() => props.onReply("reply-all")}>
            {t("toolReplyAll")}
          </button>
          <button class="pill" data-tip-key="F" onClick={() => props.onReply("forward")}>
            {t("toolForward")}
          </button>
          {own.has(fromEmail.toLowerCase()) && (
            <button class="pill" data-tip={t("rmResendHint")} onClick={props.onResend}>
              {t("rmResend")}
            </button>
          )}
        </div>
      )}
      {files.length > 0 && (
        <div class="attachments">
          <div class="att-title">
            {t("attachments")} · {files.length}
          </div>
          <div class="att-tiles">
            {files.map((a) => {
              const ext = a.filename.includes(".") ? a.filename.slice(a.filename.lastIndexOf(".") + 1).slice(0, 4).toUpperCase() : "";
              return (
                <div class="att-tile" key={a.id}>
                  <span class="att-ext">{ext}</span>
                  <span class="att-name" data-tip={a.filename}>
                    {a.filename}
                  </span>
                  <span class="att-size">{sizeText(a.size)}</span>
                  <button
                    class="link-btn"
                    onClick={() =>
                      void native.openAttachment({ messageId: d.id, attachmentId: a.id }).then(
                        () => shell.toasts.push(t("attachmentOpened"), "success", undefined, 2200),
                        (e) => shell.toasts.push(errorText(e), "error"),
                      )
                    }
                  >
                    {t("open")}
                  </button>
                  <button class="link-btn att-save" onClick={() => void saveAttachment(d.id, a.id, a.filename)}>
                    {t("saveAs")}
                  </button>
                </div>
              );
            })}
          </div>
        </div>
      )}
    </article>
  );
}

export type { MessageSummary };

const SUBMENU_CLOSE_MS = 500;

// The reader's "more" menu: every item runs a reader command; submenus open on hover
// or press, one at a time, and close a moment after the pointer leaves them.
function MoreMenu(props: { shell: Shell; state: ShellState; latest?: Detail; sentByMe: boolean; onRun: (id: string) => void }) {
  const { state, latest } = props;
  const { t } = useI18n();
  const btn = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ top: number; right: number } | null>(null);
  const [sub, setSub] = useState<string | null>(null);
  const [filter, setFilter] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const close = () => {
    setAt(null);
    setSub(null);
    setFilter("");
  };
  useLayoutEffect(() => {
    if (!at) return;
    const off = openPopup(close);
    const down = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node) && !btn.current?.contains(e.target as Node)) close();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") close();
    };
    document.addEventListener("mousedown", down, true);
    document.addEventListener("keydown", key);
    return () => {
      off();
      document.removeEventListener("mousedown", down, true);
      document.removeEventListener("keydown", key);
    };
  }, [at]);
  const run = (id: string) => {
    close();
    props.onRun(id);
  };
  const open = () => {
    if (at) return close();
    const r = btn.current!.getBoundingClientRect();
    setAt({ top: r.bottom + 6, right: Math.max(8, window.innerWidth - r.right) });
  };
  const enter = (id: string) => {
    clearTimeout(timer.current);
    setSub(id);
  };
  const leave = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setSub(null), SUBMENU_CLOSE_MS);
  };
  const email = latest?.from?.email ?? "";
  const domain = email.includes("@") ? email.slice(email.lastIndexOf("@") + 1).toLowerCase() : "";
  const active = state.activeSummary;
  const folders = state.folders
    .filter((f) => f.accountId === active?.accountId && f.id !== active?.folderId)
    .map((f) => ({ f, label: folderLabel(f, t) }))
    .filter((x) => x.label.toLowerCase().includes(filter.trim().toLowerCase()));
  const hasId = !!(latest && messageLink(latest));
  const group = (id: string, label: string, items: preact.ComponentChildren) => (
    <div class="submenu-host" onMouseEnter={() => enter(id)} onMouseLeave={leave}>
      <button class="expander" data-id={id} onClick={() => enter(id)}>
        {label}
      </button>
      {sub === id && (
        <div class={at && at.right < 220 ? "menu submenu to-left" : "menu submenu"} role="menu" onMouseEnter={() => enter(id)} onMouseLeave={leave}>
          {items}
        </div>
      )}
    </div>
  );
  return (
    <>
      <button ref={btn} class="icon-btn reader-more" data-tip={t("moreActions")} aria-label={t("moreActions")} onClick={open}>
        <I.MoreIcon />
      </button>
      {at && (
        <div ref={box} class="menu reader-menu" role="menu" style={{ top: `${at.top}px`, right: `${at.right}px` }}>
          <button data-id="reply" onClick={() => run("reply")}>{t("toolReply")}</button>
          <button data-id="reply-all" onClick={() => run("reply-all")}>{t("toolReplyAll")}</button>
          {props.sentByMe ? (
            <button data-id="resend" onClick={() => run("resend")}>{t("rmResend")}</button>
          ) : (
            <button data-id="forward" onClick={() => run("forward")}>{t("toolForward")}</button>
          )}
          <button data-id="snooze" onClick={() => run("snooze")}>{t("toolSnooze")}</button>
          <div class="sep" />
          {group(
            "block",
            t("rmBlock"),
            <>
              <button data-id="block-address" onClick={() => run("block-address")}>{t("rmBlockAddress", { addr: email })}</button>
              {domain && <button data-id="block-domain" onClick={() => run("block-domain")}>{t("rmBlockDomain", { domain: `@${domain}` })}</button>}
            </>,
          )}
          {group(
            "move",
            t("rmMove"),
            <>
              <input
                class="text-input move-search"
                autoFocus
                placeholder={t("rmMoveSearch")}
                value={filter}
                onInput={(e) => setFilter((e.target as HTMLInputElement).value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && folders[0]) run(`move:${folders[0].f.id}`);
                }}
              />
              {folders.length === 0 ? (
                <div class="menu-note">{t("rmNoFolderMatch")}</div>
              ) : (
                folders.map(({ f, label }) => (
                  <button key={f.id} data-id={`move:${f.id}`} onClick={() => run(`move:${f.id}`)}>
                    {label}
                  </button>
                ))
              )}
            </>,
          )}
          <button data-id="create-rule" onClick={() => run("create-rule")}>{t("ruleCreate")}</button>
          <button data-id="spam" onClick={() => run("spam")}>{t("rmSpam")}</button>
          <div class="sep" />
          {group(
            "print",
            t("rmPrintDo"),
            <>
              <button data-id="print" onClick={() => run("print")}>
                {t("rmPrintDo")} <span class="menu-hint">⌘P</span>
              </button>
              <button data-id="export-pdf" onClick={() => run("export-pdf")}>{t("rmPrintPdf")}</button>
            </>,
          )}
          {group(
            "copy",
            t("rmCopyAs"),
            <>
              <button data-id="copy-markdown" onClick={() => run("copy-markdown")}>{t("rmCopyMarkdown")}</button>
              <button data-id="copy-text" onClick={() => run("copy-text")}>{t("rmCopyText")}</button>
              <button data-id="copy-link" disabled={!hasId} data-tip={hasId ? undefined : t("rmNoMessageId")} onClick={() => run("copy-link")}>
                {t("rmCopyLink")}
              </button>
            </>,
          )}
          {group(
            "export",
            t("rmExportTo"),
            <>
              <button data-id="export-eml" onClick={() => run("export-eml")}>{t("rmExportEml")}</button>
              <button data-id="export-pdf" onClick={() => run("export-pdf")}>{t("rmPrintPdf")}</button>
              <button data-id="export-html" onClick={() => run("export-html")}>{t("rmExportHtml")}</button>
            </>,
          )}
          <div class="sep" />
          <button
            data-id="all-actions"
            onClick={() => {
              close();
              window.dispatchEvent(new Event("mail:palette"));
            }}
          >
            {t("rmAllActions")}
          </button>
        </div>
      )}
    </>
  );
}
