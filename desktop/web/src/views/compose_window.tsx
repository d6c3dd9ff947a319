// The compose window: account, recipients with suggestions, subject, the rich-text
// editor with its toolbar, attachments (file dialog, native drop, paste), save and
// send with the schedule menu. Closing it never drops unsaved mail: a changed
// message is saved as a draft first, and the window stays open when that fails.
import { useEffect, useLayoutEffect, useReducer, useRef } from "preact/hooks";
import { errorText, listen } from "../bridge/bridge";
import { pickFiles } from "../bridge/framework";
import { useI18n } from "../i18n/context";
import { afterTypedKeys, keyOrder } from "../shell/typing";
import type { Account } from "../shell/types";
import * as I from "../ui/icons";
import { cleanFragment, editorHtml, setEditorContent } from "./clean";
import { snapshotKey, type ComposeRequest, type Draft, type DraftAttachment } from "./compose_model";
import { composeReducer, initialComposeState, popupOpen, type ComposeAction, type ComposeState } from "./compose_state";
import { DateTimeDialog } from "./date_time_dialog";
import { formatSignature } from "./signature";
import type { Views } from "./views_store";
import { handlePaste, pathAttachments, type PasteTarget } from "./paste";
import { AttachmentChips } from "./attachment_chips";
import { RecipientField } from "./recipient_field";
import { EditorToolbar } from "./compose_toolbar";
import { SendFooter } from "./compose_send";
import { EVENTS } from "../generated/names";
import * as native from "../generated/commands";

// How long after the last key a draft pane reads its body for its own save.
const BODY_READ_MS = 1000;

function accountLabel(a: Account): string {
  const name = a.displayName?.trim();
  return !name || name === a.email ? a.email : `${name} <${a.email}>`;
}

function signatureOf(accounts: Account[], id: string): string {
  const a = accounts.find((x) => x.id === id);
  return formatSignature(typeof a?.signature === "string" ? a.signature : "");
}

// The modal window, or with `embedded` the same editor inside the reader (a draft of
// a Drafts folder): no backdrop, no maximise, and closing it saves a changed draft.
export function ComposeWindow({ views, request, accounts, embedded = false }: { views: Views; request: ComposeRequest; accounts: Account[]; embedded?: boolean }) {
  const { t, lang } = useI18n();
  const d = request.draft;
  const [s, dispatch] = useReducer(composeReducer, undefined, () => initialComposeState(request, accounts));
  const editor = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const snapshot = useRef("");
  const sent = useRef(false);

  const title =
    request.mode === "draft" ? "draftTitle" : request.mode === "reply" ? "replyTitle" : request.mode === "forward" ? "forwardTitle" : "composeTitle";

  // The body as last read from the editor; the editor itself is read only when
  // the text is needed (save, send, close, a while after the last key, leaving
  // it), never on each key.
  const body = useRef({ html: "", text: "" });
  const readBody = () => {
    const el = editor.current;
    if (el) body.current = { html: editorHtml(el), text: el.innerText };
    return body.current;
  };
  const fromState = (b: { html: string; text: string }): Draft => ({
    id: s.draftId,
    accountId: s.accountId,
    to: s.to,
    cc: s.cc,
    bcc: s.bcc,
    subject: s.subject,
    html: b.html,
    text: b.text,
    attachments: s.attachments,
    inReplyTo: d.inReplyTo,
    references: d.references ?? [],
    replyToMessageId: d.replyToMessageId,
    forwardAttachmentsFrom: d.forwardAttachmentsFrom,
  });
  const build = (): Draft => fromState(readBody());
  const key = () => snapshotKey(build());

  // Opening: the cleaned body, for a new message followed by the signature block,
  // put in as the window is drawn, so that it never shows empty and nothing typed
  // right after it opens is replaced.
  useLayoutEffect(() => {
    const el = editor.current;
    if (!el) return;
    setEditorContent(el, request.bodyHtml || "<p><br></p>");
    if (request.mode === "new" && !request.prebuilt) {
      const block = document.createElement("div");
      block.className = "signature";
      block.setAttribute("data-sig", "1");
      block.appendChild(cleanFragment(signatureOf(accounts, s.accountId)));
      el.appendChild(block);
    }
    readBody();
    el.focus();
    const range = document.createRange();
    range.setStart(el, 0);
    range.collapse(true);
    getSelection()?.removeAllRanges();
    getSelection()?.addRange(range);
    // A draft without an id was never stored (a cancelled send of a new message), and
    // an unsaved request has its only copy here: either counts as changed.
    snapshot.current = request.unsaved || (request.mode === "draft" && !request.draft.id) ? "" : key();
  }, []);

  const changeAccount = (id: string) => {
    dispatch({ type: "account", accountId: id });
    const block = editor.current?.querySelector(".signature");
    if (block) block.replaceChildren(cleanFragment(signatureOf(accounts, id)));
  };

  const attach = (files: DraftAttachment[]) => dispatch({ type: "attach", files });
  const addPaths = (paths: string[]) => {
    if (paths.length) attach(pathAttachments(paths));
  };

  // Files dropped on the window arrive through the web view's native drop event.
  useEffect(() => listen(EVENTS.drop, (p) => addPaths(((p as { paths?: string[] })?.paths ?? []).filter((x) => typeof x === "string"))), []);

  const hasContent = (): boolean => {
    const el = editor.current;
    return (
      s.to.length > 0 ||
      s.cc.length > 0 ||
      s.subject.trim() !== "" ||
      (el?.innerText.trim() ?? "") !== "" ||
      !!el?.querySelector("img") ||
      s.attachments.length > 0
    );
  };

  // Saves the draft; resolves true when the window may close.
  const saveDraft = async (): Promise<boolean> => {
    if (s.saving) return false;
    if (!hasContent()) return true;
    dispatch({ type: "saving", on: true });
    try {
      const id = await native.saveDraft({ draft: build() });
      dispatch({ type: "stored", draftId: id });
      snapshot.current = key();
      views.draftSaved();
      return true;
    } catch (e) {
      views.shell.toasts.push(errorText(e), "error");
      return false;
    } finally {
      dispatch({ type: "saving", on: false });
    }
  };

  const closeWindow = () => (embedded ? views.dropDraftPane() : views.closeCompose());

  const saveAndClose = async () => {
    if (await saveDraft()) closeWindow();
  };

  // The pane's own save, run when it closes or its thread goes; once the editor is
  // gone, from the draft as last built.
  const latest = useRef<Draft | null>(null);
  useEffect(() => {
    if (embedded) latest.current = fromState(body.current);
  });
  const bodyTimer = useRef<ReturnType<typeof setTimeout>>();
  const bodyChanged = () => {
    if (!embedded) return;
    clearTimeout(bodyTimer.current);
    bodyTimer.current = setTimeout(() => (latest.current = build()), BODY_READ_MS);
  };
  const saveIfChanged = async () => {
    const draft = editor.current ? build() : latest.current;
    if (!draft || sent.current || snapshotKey(draft) === snapshot.current) return;
    snapshot.current = snapshotKey(draft);
    try {
      const id = await native.saveDraft({ draft });
      dispatch({ type: "stored", draftId: id });
      snapshot.current = key();
      void views.shell.refreshCounts();
      void views.shell.reloadList();
    } catch (e) {
      views.shell.toasts.push(t("opFailed", { e: errorText(e) }), "error");
    }
  };
  const saverRef = useRef(saveIfChanged);
  saverRef.current = saveIfChanged;
  useEffect(() => {
    if (!embedded) return;
    const saver = () => saverRef.current();
    views.draftPaneSaver = saver;
    return () => {
      if (views.draftPaneSaver === saver) views.draftPaneSaver = undefined;
      // Gone with the reader (another mailbox, the message closed): still saved,
      // unless it was sent or its message removed.
      if (!views.draftPaneDropped) void saver();
    };
  }, []);

  // Close button, Escape and a click beside the window: an unchanged message just
  // closes; a changed one is saved first and stays open when the save fails.
  const close = async () => {
    if (sent.current || key() === snapshot.current) {
      closeWindow();
      return;
    }
    await saveAndClose();
  };

  const send = async (sendAt?: number) => {
    if (s.sending) return;
    if (s.to.length === 0) {
      dispatch({ type: "error", text: t("noRecipient") });
      return;
    }
    dispatch({ type: "sendStart" });
    const ok = await views.send(build(), sendAt);
    dispatch({ type: "sendEnd", error: ok ? undefined : t("outboxFailed") });
    if (ok) {
      sent.current = true;
      if (embedded) views.dropDraftPane();
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if ((e.metaKey || e.ctrlKey) && e.key === "Enter") {
      e.preventDefault();
      void send();
    }
  };

  // Escape anywhere on the page (the focus may have left the window) closes, in this
  // order, the schedule menu, the link input, the date-time dialog, the window.
  const onEscape = useRef<() => void>(() => undefined);
  onEscape.current = () => {
    if (popupOpen(s)) dispatch({ type: "escape" });
    else void close();
  };
  useLayoutEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (embedded && !root.current?.contains(document.activeElement)) return;
      e.preventDefault();
      onEscape.current();
    };
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, []);

  const pasteTarget = (el: HTMLElement): PasteTarget => ({
    editor: el,
    t,
    attach,
    error: (text) => views.shell.toasts.push(text, "error"),
    changed: () => {
      if (embedded) latest.current = build();
    },
  });

  return (
    <div
      class={embedded ? "draft-pane" : "overlay compose-overlay"}
      onMouseDown={(e) => {
        if (!embedded && e.target === e.currentTarget) keyOrder.afterKeys(() => void close());
      }}
      onDragOver={(e) => {
        e.preventDefault();
        dispatch({ type: "dragOver", on: true });
      }}
      onDragLeave={() => dispatch({ type: "dragOver", on: false })}
      onDrop={(e) => {
        e.preventDefault();
        dispatch({ type: "dragOver", on: false });
      }}
    >
      <div ref={root} class={s.maximised ? "compose maximised" : "compose"} role={embedded ? "region" : "dialog"} aria-label={t(title)} onKeyDown={onKey}>
        <ComposeHead title={t(title)} embedded={embedded} maximised={s.maximised} onMaximise={() => dispatch({ type: "maximise" })} onClose={afterTypedKeys(() => void close())} />
        <div class="cw-row">
          <span class="cw-label">{t("fromAccount")}</span>
          <select class="cw-account" value={s.accountId} onChange={(e) => changeAccount((e.target as HTMLSelectElement).value)}>
            {accounts
              .filter((a) => a.enabled)
              .map((a) => (
                <option key={a.id} value={a.id}>
                  {accountLabel(a)}
                </option>
              ))}
          </select>
        </div>
        <Recipients state={s} dispatch={dispatch} />
        <div class="cw-row">
          <input class="cw-subject" placeholder={t("subjectPlaceholder")} value={s.subject} onInput={(e) => dispatch({ type: "subject", value: (e.target as HTMLInputElement).value })} />
        </div>
        <EditorToolbar
          editor={editor}
          linkOpen={s.linkOpen}
          linkText={s.linkText}
          dispatch={dispatch}
          onAttach={() => void pickFiles().then(addPaths, (e) => views.shell.toasts.push(errorText(e), "error"))}
          onBadLink={(text) => views.shell.toasts.push(t("opFailed", { e: text }), "error")}
        />
        <div
          ref={editor}
          class="cw-editor"
          contentEditable
          data-placeholder={t("bodyPlaceholder")}
          onInput={bodyChanged}
          onBlur={() => {
            if (embedded) latest.current = build();
          }}
          onPaste={(e) => void handlePaste(e as ClipboardEvent, pasteTarget(e.currentTarget as HTMLElement))}
        />
        <AttachmentChips
          class="cw-attachments"
          added={s.attachments}
          forwarded={request.forwardedAttachments ?? []}
          removeLabel={t("attachmentRemove")}
          onRemove={(index) => dispatch({ type: "detach", index })}
        />
        {s.dragOver && <div class="drop-hint">{t("dropToAttach")}</div>}
        <SendFooter state={s} dispatch={dispatch} onSave={() => void saveAndClose()} onSend={(at) => void send(at)} />
      </div>
      {s.customOpen && (
        <DateTimeDialog
          title={t("scheduleCustomTitle")}
          lang={lang}
          onCancel={() => dispatch({ type: "customTime", open: false })}
          onConfirm={(at) => {
            dispatch({ type: "customTime", open: false });
            void send(at);
          }}
        />
      )}
    </div>
  );
}

// The title bar: the window's kind, maximise (not in the reader) and close.
function ComposeHead(props: { title: string; embedded: boolean; maximised: boolean; onMaximise: () => void; onClose: () => void }) {
  const { t } = useI18n();
  const { maximised } = props;
  return (
    <div class="cw-head" data-drag-region={props.embedded ? undefined : ""}>
      <span class="cw-title">{props.title}</span>
      <span class="grow" />
      {!props.embedded && (
        <button class="icon-btn" aria-label={t(maximised ? "restore" : "maximize")} data-tip={t(maximised ? "restore" : "maximize")} onClick={props.onMaximise}>
          <I.ExpandIcon />
        </button>
      )}
      <button class="icon-btn cw-close" aria-label={t("closeCompose")} data-tip={t("closeCompose")} onClick={props.onClose}>
        <I.CloseIcon />
      </button>
    </div>
  );
}

// To, with "add Cc" until the Cc and Bcc lines are shown.
function Recipients({ state, dispatch }: { state: ComposeState; dispatch: (a: ComposeAction) => void }) {
  const { t } = useI18n();
  return (
    <>
      <div class="cw-to-line">
        <RecipientField label={t("to")} list={state.to} onChange={(value) => dispatch({ type: "recipients", list: "to", value })} autoFocus={false} />
        {!state.showCc && (
          <button class="link-btn cw-addcc" onClick={() => dispatch({ type: "showCc" })}>
            {t("addCc")}
          </button>
        )}
      </div>
      {state.showCc && <RecipientField label={t("cc")} list={state.cc} onChange={(value) => dispatch({ type: "recipients", list: "cc", value })} />}
      {state.showCc && <RecipientField label={t("bcc")} list={state.bcc} onChange={(value) => dispatch({ type: "recipients", list: "bcc", value })} />}
    </>
  );
}
