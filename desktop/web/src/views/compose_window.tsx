// The compose window: account, recipients with suggestions, subject, the rich-text
// editor with its toolbar, attachments (file dialog, native drop, paste), save and
// send with the schedule menu. Closing it never drops unsaved mail: a changed
// message is saved as a draft first, and the window stays open when that fails.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { errorText, listen } from "../bridge/bridge";
import { pickFiles } from "../bridge/framework";
import { useI18n } from "../i18n/context";
import type { Account } from "../shell/types";
import * as I from "../ui/icons";
import { cleanFragment, editorHtml, linkTarget, setEditorContent } from "./clean";
import { scheduleChoices, scheduleHint, snapshotKey, type ComposeRequest, type Draft, type DraftAttachment } from "./compose_model";
import { DateTimeDialog } from "./date_time_dialog";
import { formatSignature } from "./signature";
import { avatarColor, displayName, initials, isAddress, parseAddress, type Address } from "./format";
import type { Views } from "./views_store";
import { handlePaste, pathAttachments, type PasteTarget } from "./paste";
import { AttachmentChips } from "./attachment_chips";
import { EVENTS } from "../generated/names";
import * as native from "../generated/commands";

const SUGGEST_MS = 120;

function accountLabel(a: Account): string {
  const name = a.displayName?.trim();
  return !name || name === a.email ? a.email : `${name} <${a.email}>`;
}

function signatureOf(accounts: Account[], id: string): string {
  const a = accounts.find((x) => x.id === id);
  return formatSignature(typeof a?.signature === "string" ? a.signature : "");
}

function RecipientField(props: { label: string; list: Address[]; onChange: (l: Address[]) => void; autoFocus?: boolean }) {
  const { t } = useI18n();
  const [text, setText] = useState("");
  // The suggestions and the text they answer.
  const [answer, setAnswer] = useState<{ q: string; list: Address[] }>({ q: "", list: [] });
  const [hi, setHi] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const asked = useRef("");
  const guard = useRef(false);

  const setSuggestions = (list: Address[], q = "") => setAnswer({ q, list });
  // While a newer text waits for its answer, an older answer shows only what still
  // contains the text: Enter must never take a name the text has moved away from.
  const typed = text.trim();
  const lower = typed.toLowerCase();
  const suggestions =
    answer.q === typed ? answer.list : answer.list.filter((a) => a.email.toLowerCase().includes(lower) || (a.name ?? "").toLowerCase().includes(lower));

  const accept = (raw: string): boolean => {
    const a = parseAddress(raw);
    if (!a || !isAddress(a.email)) return false;
    if (!props.list.some((x) => x.email.toLowerCase() === a.email.toLowerCase())) props.onChange([...props.list, a]);
    setText("");
    setSuggestions([]);
    return true;
  };

  useEffect(() => {
    const q = text.trim();
    if (!q) {
      setSuggestions([]);
      return;
    }
    const timer = setTimeout(() => {
      asked.current = q;
      native.searchContacts<Address[]>({ prefix: q }).then(
        (found) => {
          if (asked.current !== q) return;
          const have = new Set(props.list.map((a) => a.email.toLowerCase()));
          setSuggestions(
            (found ?? []).filter((a) => !have.has(a.email.toLowerCase())),
            q,
          );
          setHi(0);
        },
        () => setSuggestions([]),
      );
    }, SUGGEST_MS);
    return () => clearTimeout(timer);
  }, [text]);

  const pick = (a: Address) => {
    if (!props.list.some((x) => x.email.toLowerCase() === a.email.toLowerCase())) props.onChange([...props.list, a]);
    guard.current = true;
    input.current?.blur();
    setTimeout(() => {
      guard.current = false;
      setText("");
      setSuggestions([]);
      input.current?.focus();
    }, SUGGEST_MS);
  };

  const onKey = (e: KeyboardEvent) => {
    const shown = suggestions.length > 0;
    if ((e.key === "Enter" || e.key === "," || e.key === "Tab") && shown && text.trim() && e.key !== ",") {
      e.preventDefault();
      pick(suggestions[hi] ?? suggestions[0]);
    } else if (e.key === "Enter" || e.key === "Tab") {
      if (text.trim() && accept(text)) e.preventDefault();
    } else if (e.key === "Backspace" && text === "" && props.list.length) {
      props.onChange(props.list.slice(0, -1));
    } else if (e.key === "ArrowDown" && shown) {
      e.preventDefault();
      setHi((hi + 1) % suggestions.length);
    } else if (e.key === "ArrowUp" && shown) {
      e.preventDefault();
      setHi((hi - 1 + suggestions.length) % suggestions.length);
    } else if (e.key === "Escape" && shown) {
      e.stopPropagation();
      setSuggestions([]);
    }
  };

  const onInput = (value: string) => {
    if (guard.current) return;
    const sep = /[,，;；]$/.exec(value);
    if (sep && accept(value.slice(0, -1))) return;
    setText(value);
  };

  return (
    <div class="cw-row cw-recipients">
      <span class="cw-label">{props.label}</span>
      <div class="chips">
        {props.list.map((a) => (
          <span class="chip" key={a.email} data-tip={a.email}>
            {displayName(a)}
            <button class="chip-x" aria-label={`× ${a.email}`} onClick={() => props.onChange(props.list.filter((x) => x !== a))}>
              ×
            </button>
          </span>
        ))}
        <input
          ref={input}
          class="chip-input"
          value={text}
          autoFocus={props.autoFocus}
          placeholder={props.list.length ? "" : t("toPlaceholder")}
          onInput={(e) => onInput((e.target as HTMLInputElement).value)}
          onKeyDown={onKey}
          onBlur={() => {
            if (!guard.current && text.trim()) accept(text);
          }}
        />
      </div>
      {suggestions.length > 0 && (
        <div class="suggestions" role="listbox">
          {suggestions.map((a, i) => (
            <button
              key={a.email}
              class={i === hi ? "suggestion active" : "suggestion"}
              onMouseDown={(e) => {
                if (e.button !== 0) return;
                e.preventDefault();
                pick(a);
              }}
              onClick={(e) => {
                if (e.detail === 0) pick(a);
              }}
            >
              <span class="avatar" style={{ background: avatarColor(a.email) }}>
                {initials(displayName(a))}
              </span>
              {a.name && a.name !== a.email ? (
                <span class="sugg-text">
                  <b>{a.name}</b> <span class="muted">{a.email}</span>
                </span>
              ) : (
                <span class="sugg-text">{a.email}</span>
              )}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

// The modal window, or with `embedded` the same editor inside the reader (a draft of
// a Drafts folder): no backdrop, no maximise, and closing it saves a changed draft.
export function ComposeWindow({ views, request, accounts, embedded = false }: { views: Views; request: ComposeRequest; accounts: Account[]; embedded?: boolean }) {
  const { t, lang } = useI18n();
  const enabled = accounts.filter((a) => a.enabled);
  const d = request.draft;
  const [accountId, setAccountId] = useState(d.accountId || enabled[0]?.id || "");
  const [to, setTo] = useState<Address[]>(d.to ?? []);
  const [cc, setCc] = useState<Address[]>(d.cc ?? []);
  const [bcc, setBcc] = useState<Address[]>(d.bcc ?? []);
  const [showCc, setShowCc] = useState((d.cc?.length ?? 0) + (d.bcc?.length ?? 0) > 0);
  const [subject, setSubject] = useState(d.subject ?? "");
  const [attachments, setAttachments] = useState<DraftAttachment[]>(d.attachments ?? []);
  const [draftId, setDraftId] = useState(d.id);
  const [saving, setSaving] = useState(false);
  const [sending, setSending] = useState(false);
  const [maximised, setMaximised] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [error, setError] = useState("");
  const [menuOpen, setMenuOpen] = useState(false);
  const [customOpen, setCustomOpen] = useState(false);
  const [linkOpen, setLinkOpen] = useState(false);
  const [linkText, setLinkText] = useState("https://");
  const savedRange = useRef<Range | null>(null);
  const editor = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const snapshot = useRef("");
  const sent = useRef(false);

  const title =
    request.mode === "draft" ? "draftTitle" : request.mode === "reply" ? "replyTitle" : request.mode === "forward" ? "forwardTitle" : "composeTitle";

  const build = (): Draft => {
    const el = editor.current;
    return {
      id: draftId,
      accountId,
      to,
      cc,
      bcc,
      subject,
      html: el ? editorHtml(el) : "",
      text: el?.innerText ?? "",
      attachments,
      inReplyTo: d.inReplyTo,
      references: d.references ?? [],
      replyToMessageId: d.replyToMessageId,
      forwardAttachmentsFrom: d.forwardAttachmentsFrom,
    };
  };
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
      block.appendChild(cleanFragment(signatureOf(accounts, accountId)));
      el.appendChild(block);
    }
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
    setAccountId(id);
    const block = editor.current?.querySelector(".signature");
    if (block) block.replaceChildren(cleanFragment(signatureOf(accounts, id)));
  };

  const addPaths = (paths: string[]) => {
    if (paths.length) setAttachments((list) => [...list, ...pathAttachments(paths)]);
  };

  // Files dropped on the window arrive through the web view's native drop event.
  useEffect(() => listen(EVENTS.drop, (p) => addPaths(((p as { paths?: string[] })?.paths ?? []).filter((x) => typeof x === "string"))), []);

  const hasContent = (): boolean => {
    const el = editor.current;
    return (
      to.length > 0 ||
      cc.length > 0 ||
      subject.trim() !== "" ||
      (el?.innerText.trim() ?? "") !== "" ||
      !!el?.querySelector("img") ||
      attachments.length > 0
    );
  };

  // Saves the draft; resolves true when the window may close.
  const saveDraft = async (): Promise<boolean> => {
    if (saving) return false;
    if (!hasContent()) return true;
    setSaving(true);
    try {
      const id = await native.saveDraft<string>({ draft: build() });
      setDraftId(id);
      snapshot.current = key();
      views.draftSaved();
      return true;
    } catch (e) {
      views.shell.toasts.push(errorText(e), "error");
      return false;
    } finally {
      setSaving(false);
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
    if (editor.current) latest.current = build();
  });
  const saveIfChanged = async () => {
    const draft = editor.current ? build() : latest.current;
    if (!draft || sent.current || snapshotKey(draft) === snapshot.current) return;
    snapshot.current = snapshotKey(draft);
    try {
      const id = await native.saveDraft<string>({ draft });
      setDraftId(id);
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
    if (sending) return;
    if (to.length === 0) {
      setError(t("noRecipient"));
      return;
    }
    setError("");
    setMenuOpen(false);
    setSending(true);
    const ok = await views.send(build(), sendAt);
    setSending(false);
    if (ok) {
      sent.current = true;
      if (embedded) views.dropDraftPane();
    } else setError(t("outboxFailed"));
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
    if (menuOpen) setMenuOpen(false);
    else if (linkOpen) setLinkOpen(false);
    else if (customOpen) setCustomOpen(false);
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

  const exec = (command: string, value?: string) => {
    editor.current?.focus();
    document.execCommand(command, false, value);
  };

  const openLink = () => {
    const sel = getSelection();
    savedRange.current = sel && sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
    setLinkText("https://");
    setLinkOpen(true);
  };

  const applyLink = () => {
    const text = linkText.trim();
    setLinkOpen(false);
    if (!text || text === "https://") return;
    const target = linkTarget(text);
    if (!target) {
      views.shell.toasts.push(t("opFailed", { e: text }), "error");
      return;
    }
    editor.current?.focus();
    if (savedRange.current) {
      getSelection()?.removeAllRanges();
      getSelection()?.addRange(savedRange.current);
    }
    document.execCommand("createLink", false, target);
  };

  const pasteTarget = (el: HTMLElement): PasteTarget => ({
    editor: el,
    t,
    attach: (list) => setAttachments((now) => [...now, ...list]),
    error: (text) => views.shell.toasts.push(text, "error"),
    changed: () => {
      if (embedded) latest.current = build();
    },
  });

  const choices = useMemo(() => (menuOpen ? scheduleChoices() : []), [menuOpen]);

  return (
    <div
      class={embedded ? "draft-pane" : "overlay compose-overlay"}
      onMouseDown={(e) => {
        if (!embedded && e.target === e.currentTarget) void close();
      }}
      onDragOver={(e) => {
        e.preventDefault();
        setDragOver(true);
      }}
      onDragLeave={() => setDragOver(false)}
      onDrop={(e) => {
        e.preventDefault();
        setDragOver(false);
      }}
    >
      <div ref={root} class={maximised ? "compose maximised" : "compose"} role={embedded ? "region" : "dialog"} aria-label={t(title)} onKeyDown={onKey}>
        <div class="cw-head" data-drag-region={embedded ? undefined : ""}>
          <span class="cw-title">{t(title)}</span>
          <span class="grow" />
          {!embedded && (
            <button class="icon-btn" aria-label={t(maximised ? "restore" : "maximize")} data-tip={t(maximised ? "restore" : "maximize")} onClick={() => setMaximised(!maximised)}>
              <I.ExpandIcon />
            </button>
          )}
          <button class="icon-btn cw-close" aria-label={t("closeCompose")} data-tip={t("closeCompose")} onClick={() => void close()}>
            <I.CloseIcon />
          </button>
        </div>
        <div class="cw-row">
          <span class="cw-label">{t("fromAccount")}</span>
          <select class="cw-account" value={accountId} onChange={(e) => changeAccount((e.target as HTMLSelectElement).value)}>
            {enabled.map((a) => (
              <option key={a.id} value={a.id}>
                {accountLabel(a)}
              </option>
            ))}
          </select>
        </div>
        <div class="cw-to-line">
          <RecipientField label={t("to")} list={to} onChange={setTo} autoFocus={false} />
          {!showCc && (
            <button class="link-btn cw-addcc" onClick={() => setShowCc(true)}>
              {t("addCc")}
            </button>
          )}
        </div>
        {showCc && <RecipientField label={t("cc")} list={cc} onChange={setCc} />}
        {showCc && <RecipientField label={t("bcc")} list={bcc} onChange={setBcc} />}
        <div class="cw-row">
          <input
            class="cw-subject"
            placeholder={t("subjectPlaceholder")}
            value={subject}
            onInput={(e) => setSubject((e.target as HTMLInputElement).value)}
          />
        </div>
        <div class="cw-toolbar" onMouseDown={(e) => e.preventDefault()}>
          <button class="icon-btn" data-tip={t("bold")} aria-label={t("bold")} onClick={() => exec("bold")}><b>B</b></button>
          <button class="icon-btn" data-tip={t("italic")} aria-label={t("italic")} onClick={() => exec("italic")}><i>I</i></button>
          <button class="icon-btn" data-tip={t("underline")} aria-label={t("underline")} onClick={() => exec("underline")}><u>U</u></button>
          <button class="icon-btn" data-tip={t("bulletList")} aria-label={t("bulletList")} onClick={() => exec("insertUnorderedList")}>•</button>
          <button class="icon-btn" data-tip={t("numberList")} aria-label={t("numberList")} onClick={() => exec("insertOrderedList")}>1.</button>
          <button class="icon-btn cw-link" data-tip={t("link")} aria-label={t("link")} onClick={openLink}><I.LinkIcon /></button>
          <button class="icon-btn" data-tip={t("quote")} aria-label={t("quote")} onClick={() => exec("formatBlock", "blockquote")}>❝</button>
          <button class="icon-btn" data-tip={t("clearFormat")} aria-label={t("clearFormat")} onClick={() => exec("removeFormat")}>T̸</button>
          <button
            class="icon-btn cw-attach"
            data-tip={t("addAttachment")}
            aria-label={t("addAttachment")}
            onClick={() => void pickFiles().then(addPaths, (e) => views.shell.toasts.push(errorText(e), "error"))}
          >
            <I.AttachIcon />
          </button>
          {linkOpen && (
            <div class="link-pop" onMouseDown={(e) => e.stopPropagation()}>
              <input
                autoFocus
                aria-label={t("linkUrl")}
                value={linkText}
                onInput={(e) => setLinkText((e.target as HTMLInputElement).value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    applyLink();
                  }
                }}
              />
              <button class="primary small" onClick={applyLink}>{t("confirm")}</button>
            </div>
          )}
        </div>
        <div
          ref={editor}
          class="cw-editor"
          contentEditable
          data-placeholder={t("bodyPlaceholder")}
          onInput={() => {
            if (embedded) latest.current = build();
          }}
          onPaste={(e) => void handlePaste(e as ClipboardEvent, pasteTarget(e.currentTarget as HTMLElement))}
        />
        <AttachmentChips
          class="cw-attachments"
          added={attachments}
          forwarded={request.forwardedAttachments ?? []}
          removeLabel={t("attachmentRemove")}
          onRemove={(i) => setAttachments(attachments.filter((_, j) => j !== i))}
        />
        {dragOver && <div class="drop-hint">{t("dropToAttach")}</div>}
        <div class="cw-foot">
          {error && (
            <span class="cw-error" role="alert">
              <I.AlertIcon size={14} /> {error}
            </span>
          )}
          <span class="grow" />
          <button class="ghost" disabled={saving} onClick={() => void saveAndClose()}>
            {saving ? t("draftSaving") : t("saveDraft")}
          </button>
          <div class="send-group" onMouseLeave={() => setMenuOpen(false)}>
            <button class="primary cw-send" disabled={sending} data-tip={t("send")} data-tip-key="⌘↵" onClick={() => void send()}>
              {t("send")}
            </button>
            <button class="primary cw-schedule" aria-label={t("scheduleSend")} data-tip={t("scheduleSend")} onClick={() => setMenuOpen(!menuOpen)}>
              ▾
            </button>
            {menuOpen && (
              <div class="menu schedule-menu" role="menu">
                <div class="menu-title">{t("scheduleSend")}</div>
                {choices.map((c) => (
                  <button key={c.id} class="menu-item" data-id={c.id} role="menuitem" onClick={() => void send(c.at)}>
                    <span>{t(c.label)}</span>
                    <span class="menu-hint">{scheduleHint(c.at)}</span>
                  </button>
                ))}
                <div class="menu-sep" />
                <button
                  class="menu-item"
                  data-id="custom"
                  role="menuitem"
                  onClick={() => {
                    setMenuOpen(false);
                    setCustomOpen(true);
                  }}
                >
                  {t("scheduleCustom")}
                </button>
              </div>
            )}
          </div>
        </div>
      </div>
      {customOpen && (
        <DateTimeDialog
          title={t("scheduleCustomTitle")}
          lang={lang}
          onCancel={() => setCustomOpen(false)}
          onConfirm={(at) => {
            setCustomOpen(false);
            void send(at);
          }}
        />
      )}
    </div>
  );
}
