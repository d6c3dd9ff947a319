// The reader's quick reply: docked under the thread or over the whole reader, with
// recipients, an editor that takes pasted files and images, the quote behind a
// toggle, attachment chips, the account choice (which swaps the signature) and
// send; it can pop out into the compose window.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../bridge/bridge";
import { pickFiles } from "../bridge/framework";
import { useI18n } from "../i18n/context";
import { afterTypedKeys } from "../shell/typing";
import type { ShellState, Shell } from "../shell/shell";
import * as I from "../ui/icons";
import { editorHtml, setEditorContent } from "./clean";
import type { DraftAttachment } from "./compose_model";
import { isAddress, parseAddress, type Address } from "./format";
import { handlePaste, pathAttachments } from "./paste";
import { AttachmentChips } from "./attachment_chips";
import { BodyFrame, mailFontPx } from "./body_frame";
import { hasContent, textToHtml, withAccount, type QuickSeed } from "./reply";

// How long after the last key the typed text goes into the seed.
const FLUSH_MS = 1000;

function addrText(list: Address[]): string {
  return list.map((a) => (a.name ? `${a.name} <${a.email}>` : a.email)).join(", ");
}

function parseList(text: string): Address[] {
  return text
    .split(/[,，;；]/)
    .map(parseAddress)
    .filter((a): a is Address => !!a && isAddress(a.email));
}

// A recipient line: the addresses as text; each change keeps the valid ones, leaving
// the field writes the list back.
function AddressField(props: { label: string; list: Address[]; onChange: (list: Address[]) => void }) {
  const [text, setText] = useState(addrText(props.list));
  const list = useRef(props.list);
  list.current = props.list;
  return (
    <label class="qr-field">
      <span>{props.label}</span>
      <input
        value={text}
        onInput={(e) => {
          const value = (e.target as HTMLInputElement).value;
          setText(value);
          props.onChange(parseList(value));
        }}
        onBlur={() => setText(addrText(list.current))}
      />
    </label>
  );
}

export function QuickReply(props: {
  shell: Shell;
  state: ShellState;
  seed: QuickSeed;
  onChange: (seed: QuickSeed) => void;
  onClose: () => void;
  onSend: (seed: QuickSeed) => void;
  onPopOut: (seed: QuickSeed) => void;
  dark: boolean;
  // Given the reader of the reply's current seed while it is open.
  bind?: (read: (() => QuickSeed) | null) => void;
}) {
  const { seed, onChange, state, shell } = props;
  const { t } = useI18n();
  const editor = useRef<HTMLDivElement>(null);
  // The editor element, kept while the reply unmounts (the ref is cleared first).
  const editorEl = useRef<HTMLDivElement | null>(null);
  const [showQuote, setShowQuote] = useState(false);
  const [full, setFull] = useState(state.settings.replyView === "expanded");
  // The Cc line is offered only when the seed came with copies.
  const [withCc] = useState(seed.base.cc.length > 0);
  const seedRef = useRef(seed);
  seedRef.current = seed;
  // Changes build on the latest seed, also when several come before the next render.
  const change = (patch: Partial<QuickSeed>) => {
    seedRef.current = { ...seedRef.current, ...patch };
    onChange(seedRef.current);
  };
  const changeBase = (patch: Partial<QuickSeed["base"]>) => change({ base: { ...seedRef.current.base, ...patch } });

  // Filled and focused as it is drawn (when it appears and when switching between
  // docked and full), so that keys typed right after the reply key reach it.
  useLayoutEffect(() => {
    const el = editor.current;
    if (!el) return;
    if (editorEl.current && editorEl.current !== el) flush();
    editorEl.current = el;
    const s = seedRef.current;
    setEditorContent(el, s.html ?? textToHtml(s.text));
    el.focus();
    const range = document.createRange();
    range.selectNodeContents(el);
    range.collapse(false);
    getSelection()?.removeAllRanges();
    getSelection()?.addRange(range);
  }, [full]);
  useEffect(() => {
    const focus = () => editor.current?.focus();
    window.addEventListener("mail:quick-focus", focus);
    return () => window.removeEventListener("mail:quick-focus", focus);
  }, []);

  // Typing costs no serialisation and no state update: the editor's document is
  // read when its text is needed (send, close, pop out, leaving the editor, and a
  // while after the last key), and the seed learns on each key only whether the
  // reply became empty or not (which enables Send).
  const read = (el: HTMLDivElement): Partial<QuickSeed> => {
    const text = el.innerText.replace(/\n$/, "");
    const blank = text.trim() === "" && !el.querySelector("img");
    return { text: blank ? "" : text, html: blank ? "" : editorHtml(el) };
  };
  const flushTimer = useRef<ReturnType<typeof setTimeout>>();
  const dirty = useRef(false);
  const flush = () => {
    clearTimeout(flushTimer.current);
    const el = editorEl.current;
    if (!el || !dirty.current) return;
    dirty.current = false;
    change(read(el));
  };
  const current = (): QuickSeed => {
    flush();
    return seedRef.current;
  };
  useEffect(() => {
    props.bind?.(current);
    return () => {
      // Gone (closed, or the reader went): what was typed is in the seed.
      flush();
      props.bind?.(null);
    };
  }, []);
  const onInput = () => {
    const el = editorEl.current;
    if (!el) return;
    dirty.current = true;
    const empty = !el.textContent?.trim() && !el.querySelector("img");
    const held = seedRef.current;
    const seedEmpty = held.text.trim() === "" && !/<img/i.test(held.html ?? "");
    if (empty !== seedEmpty) flush();
    else {
      clearTimeout(flushTimer.current);
      flushTimer.current = setTimeout(flush, FLUSH_MS);
    }
  };
  const attach = (list: DraftAttachment[]) => {
    if (list.length) changeBase({ attachments: [...seedRef.current.base.attachments, ...list] });
  };
  const onKey = (e: KeyboardEvent) => {
    if ((e.metaKey || e.ctrlKey) && e.key === "Enter") {
      e.preventDefault();
      props.onSend(current());
    } else if (e.key === "Escape") {
      e.preventDefault();
      flush();
      props.onClose();
    }
  };
  const subject = seed.base.subject || t("noSubject");
  const close = (
    <button class="icon-btn qr-close" data-tip={t("qrCloseSave")} data-tip-key="Esc" aria-label={t("qrCloseSave")} onClick={afterTypedKeys(() => {
        flush();
        props.onClose();
      })}>
      <I.CloseIcon size={14} />
    </button>
  );
  const popOut = (
    <button class="icon-btn qr-popout" data-tip={t("qrPopOut")} aria-label={t("qrPopOut")} onClick={afterTypedKeys(() => props.onPopOut(current()))}>
      <I.ExpandIcon size={14} />
    </button>
  );
  return (
    <div class={full ? "quick-reply full" : "quick-reply docked"} onKeyDown={onKey}>
      {full ? (
        <>
          <div class="qr-bar">
            {close}
            <button class="link-btn qr-shrink" onClick={() => {
                flush();
                setFull(false);
              }}>
              {t("qrShrink")}
            </button>
            <span class="grow" />
            {popOut}
          </div>
          <h3 class="qr-subject">{subject}</h3>
        </>
      ) : (
        <div class="qr-head">
          <I.ReplyIcon size={14} />
          <span class="qr-subject">{subject}</span>
          <button class="link-btn qr-expand" onClick={() => {
              flush();
              setFull(true);
            }}>
            {t("qrExpand")}
          </button>
          {popOut}
          {close}
        </div>
      )}
      {seed.kind === "draft" && (
        <label class="qr-field">
          <span>{t("subject")}</span>
          <input class="qr-subject-input" placeholder={t("subjectPlaceholder")} value={seed.base.subject} onInput={(e) => changeBase({ subject: (e.target as HTMLInputElement).value })} />
        </label>
      )}
      <AddressField label={t("qrToLabel")} list={seed.base.to} onChange={(to) => changeBase({ to })} />
      {withCc && <AddressField label={t("qrCcLabel")} list={seed.base.cc} onChange={(cc) => changeBase({ cc })} />}
      <div
        ref={editor}
        class="qr-editor"
        contentEditable
        data-placeholder={t("qrBodyPlaceholder")}
        onInput={onInput}
        onBlur={flush}
        onPaste={(e) =>
          void handlePaste(e as ClipboardEvent, {
            editor: e.currentTarget as HTMLElement,
            t,
            attach,
            error: (text) => shell.toasts.push(text, "error"),
            changed: onInput,
            plainText: true,
          })
        }
      />
      {seed.tail.replace(/<[^>]*>/g, "").trim() !== "" && (
        <button class="link-btn qr-quote" onClick={() => setShowQuote(!showQuote)}>
          {t(showQuote ? "hideQuote" : "showQuote")}
        </button>
      )}
      {showQuote && (
        <div class="qr-quote-body">
          <BodyFrame html={seed.tail} remote={false} dark={props.dark} fontPx={mailFontPx(state.settings.uiScale)} />
        </div>
      )}
      <AttachmentChips
        class="qr-attachments"
        added={seed.base.attachments}
        forwarded={seed.forwardedAttachments}
        removeLabel={t("qrRemoveAttachment")}
        onRemove={(i) => changeBase({ attachments: seedRef.current.base.attachments.filter((_, j) => j !== i) })}
      />
      <div class="qr-foot">
        <button
          class="icon-btn qr-attach"
          data-tip={t("addAttachment")}
          aria-label={t("addAttachment")}
          onClick={() => void pickFiles().then((paths) => attach(pathAttachments(paths)), (e) => shell.toasts.push(errorText(e), "error"))}
        >
          <I.AttachIcon />
        </button>
        <select aria-label={t("fromAccount")} value={seed.base.accountId} onChange={(e) => change(withAccount(current(), (e.target as HTMLSelectElement).value, state.accounts))}>
          {state.accounts.map((a) => (
            <option key={a.id} value={a.id}>
              {a.email}
            </option>
          ))}
        </select>
        <span class="grow" />
        <button class="primary qr-send" disabled={!hasContent(seed)} data-tip={t("send")} data-tip-key="⌘↵" onClick={afterTypedKeys(() => props.onSend(current()))}>
          {t("send")}
        </button>
      </div>
    </div>
  );
}
