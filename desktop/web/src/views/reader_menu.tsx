// The reader's "more" menu: every item runs a reader command; submenus open on hover
// or press, one at a time, and close a moment after the pointer leaves them.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { useI18n } from "../i18n/context";
import { openPopup } from "../shell/popup";
import { shortcutHint } from "../shell/shortcut_hint";
import type { ShellState } from "../shell/shell";
import * as I from "../ui/icons";
import type { Detail } from "../shell/types";
import { folderLabel } from "./labels";
import { messageLink } from "./body";
import type { ReaderCommandId } from "./reader_ids";

const SUBMENU_CLOSE_MS = 500;

export function MoreMenu(props: { state: ShellState; latest?: Detail; sentByMe: boolean; onRun: (id: ReaderCommandId) => void }) {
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
  const run = (id: ReaderCommandId) => {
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
                {t("rmPrintDo")} <span class="menu-hint">{shortcutHint("⌘P")}</span>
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
