// The reader's replies: the quick reply docked under the thread (its seed, its save
// on close, the shell's handle on it), replies that open in the compose window
// instead, the shell's send path for both, and the thread's draft cards (edit, send,
// delete).
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../bridge/bridge";
import { isLocalDraftId } from "../build_settings";
import { useI18n } from "../i18n/context";
import type { Shell, ShellState } from "../shell/shell";
import type { Detail } from "../shell/types";
import { seedTarget, type Draft, type SeedKind, type SourceMessage } from "./compose_model";
import type { DraftPane, Views } from "./views_store";
import { draftIdOf, draftSeed, finalDraft, popOutRequest, repliedId, replySeed, saveOnClose, type QuickSeed } from "./reply";
import * as native from "../generated/commands";

export const isDraftFolder = (state: ShellState, d: { folderId?: unknown }) => state.folders.find((f) => f.id === d.folderId)?.role === "drafts";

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

export interface QuickState {
  key: number;
  seed: QuickSeed;
  // A draft as it was when it opened: closing it unchanged saves nothing.
  opened?: QuickSeed;
}

export interface ThreadReplies {
  // The open quick reply, if any.
  quick: QuickState | null;
  // Reply, reply all or forward: in the quick reply, or in the compose window when
  // the settings say so.
  reply(kind: SeedKind): void;
  changeQuick(seed: QuickSeed): void;
  bindQuick(read: (() => QuickSeed) | null): void;
  closeQuick(save: boolean): Promise<void>;
  sendQuick(seed: QuickSeed): Promise<void>;
  popOut(seed: QuickSeed): void;
  editDraft(d: Detail): Promise<void>;
  sendDraftCard(d: Detail): Promise<void>;
  deleteDraft(d: Detail): Promise<void>;
}

// Called by the reader on every render, whether a message is open or not.
export function useThreadReplies(shell: Shell, views: Views, state: ShellState, draftPane: DraftPane | undefined): ThreadReplies {
  const { t, lang } = useI18n();
  const [quick, setQuickState] = useState<QuickState | null>(null);
  // The open quick reply as the handlers see it between renders.
  const quickRef = useRef<QuickState | null>(null);
  const setQuick = (q: QuickState | null) => {
    quickRef.current = q;
    setQuickState(q);
  };
  const sending = useRef(false);
  // The open quick reply's own reader of its seed: the editor's text reaches the
  // seed only when it is read.
  const readQuick = useRef<(() => QuickSeed) | null>(null);
  const bindQuick = (read: (() => QuickSeed) | null) => {
    readQuick.current = read;
  };
  const latestQuick = (): QuickState | null => {
    readQuick.current?.();
    return quickRef.current;
  };
  const active = state.activeSummary;
  const thread = state.thread;
  const isDraft = (d: Detail) => isDraftFolder(state, d);

  // Closing takes the current seed and saves it unless there is nothing to keep.
  const closeQuick = async (save: boolean) => {
    const q = latestQuick();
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
    const handle = { seed: () => latestQuick()?.seed, close: (save: boolean) => closeQuickRef.current(save) };
    views.quickReply = handle;
    return () => {
      if (views.quickReply === handle) views.quickReply = undefined;
      if (quickRef.current) void closeQuickRef.current(true);
    };
  }, []);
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
    if (draftPane && draftPane.threadId !== active?.threadId) void views.closeDraftPane();
  }, [active?.threadId]);
  // Opening a draft in the pane closes the quick reply, saving it.
  useEffect(() => {
    if (draftPane && quickRef.current) void closeQuickRef.current(true);
  }, [draftPane?.key]);

  const openQuick = (seed: QuickSeed) => setQuick({ key: Date.now(), seed, opened: seed.kind === "draft" ? seed : undefined });
  const reply = (kind: SeedKind) => {
    if (!thread) return;
    const source = sourceMessages(state, thread);
    const m = seedTarget(kind, source, state.accounts);
    if (!m) return;
    if (state.settings.replyView === "window") {
      if (draftPane) void views.closeDraftPane();
      views.replyInWindow(kind, source);
      return;
    }
    if (quickRef.current) {
      window.dispatchEvent(new Event("mail:quick-focus"));
      return;
    }
    if (draftPane) void views.closeDraftPane();
    openQuick(replySeed(kind, m, String(active?.threadId ?? ""), state.accounts, lang));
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
  const changeQuick = (seed: QuickSeed) => {
    if (quickRef.current) setQuick({ ...quickRef.current, seed });
  };
  const heldDraft = (d: Detail) => {
    const seed = latestQuick()?.seed;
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
    if (draftPane) await views.closeDraftPane();
    openQuick(draftSeed(d, thread ?? [d], isDraft));
  };
  const sendDraftCard = async (d: Detail) => {
    const held = heldDraft(d);
    if (held) return sendQuick(held);
    const id = draftIdOf(d);
    const stored = await native.getDraft({ draftId: id }).catch(() => null);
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

  return { quick, reply, changeQuick, bindQuick, closeQuick, sendQuick, popOut, editDraft, sendDraftCard, deleteDraft };
}
