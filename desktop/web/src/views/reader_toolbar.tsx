// The reader's toolbar: close, archive, trash, quick reply, read state, pin, block,
// back to the inbox, junk (asked first), the "more" menu, and tags for the account,
// the snooze time and a draft.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { useI18n } from "../i18n/context";
import type { Shell, ShellState } from "../shell/shell";
import type { Detail, MessageSummary } from "../shell/types";
import * as I from "../ui/icons";
import { shortDateTime } from "./format";
import type { SeedKind } from "./compose_model";
import type { Views } from "./views_store";
import { MoreMenu } from "./reader_menu";
import type { ReaderCommandId } from "./reader_ids";

export function ReaderToolbar(props: {
  shell: Shell;
  views: Views;
  state: ShellState;
  active: MessageSummary;
  latest?: Detail;
  sentByMe: boolean;
  onReply: (kind: SeedKind) => void;
  onRun: (id: ReaderCommandId) => void;
}) {
  const { shell, state, active, latest } = props;
  const { t, lang } = useI18n();
  const actions = props.views.actions;
  const folderRole = state.folders.find((f) => f.id === active.folderId)?.role;
  const account = state.accounts.find((a) => a.id === active.accountId);
  const inbox = state.folders.find((f) => f.accountId === active.accountId && f.role === "inbox");
  const seen = active.seen !== false;
  const pinned = active.pinned === true;
  const targets = [active];
  return (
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
      <button class="icon-btn" data-tip={t("toolQuickReply")} aria-label={t("toolQuickReply")} onClick={() => props.onReply("reply")}>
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
      <MoreMenu state={state} latest={latest} sentByMe={props.sentByMe} onRun={props.onRun} />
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
