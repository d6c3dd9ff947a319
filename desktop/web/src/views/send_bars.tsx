// The undo-send bars stacked at the bottom: countdown with undo, sending, scheduled
// with cancel, failed with retry.
import { useEffect, useState } from "preact/hooks";
import { useI18n } from "../i18n/context";
import * as I from "../ui/icons";
import { shortDateTime } from "./format";
import type { UndoSendEntry, Views } from "./views_store";

const UNDO_GRACE_MS = 500;

function Bar({ views, entry, index }: { views: Views; entry: UndoSendEntry; index: number }) {
  const { t, lang } = useI18n();
  const [, tick] = useState(0);
  const { item } = entry;
  useEffect(() => {
    if (item.status !== "pending") return;
    const timer = setInterval(() => tick((n) => n + 1), 100);
    return () => clearInterval(timer);
  }, [item.status]);
  const sendAt = item.sendAt ?? Date.now();
  // Undo is offered until UNDO_GRACE_MS before the send time: an undo clicked
  // then still reaches the outbox before the worker claims the mail, also on a
  // busy machine. After that the bar shows the mail as going out.
  const left = sendAt - UNDO_GRACE_MS - Date.now();
  const goingOut = item.status === "sending" || (item.status === "pending" && !entry.scheduled && left <= 0);
  let body;
  if (item.status === "failed") {
    body = (
      <>
        <I.AlertIcon />
        <span class="bar-text">{t("sendFailed", { e: item.error ?? "" })}</span>
        <button class="bar-btn" onClick={() => void views.retry(item.id, false)}>{t("retrySend")}</button>
      </>
    );
  } else if (goingOut) {
    body = (
      <>
        <span class="spinner" />
        <span class="bar-text">{t("sendingNow")}</span>
        <span class="progress indeterminate"><span /></span>
      </>
    );
  } else if (entry.scheduled) {
    body = (
      <>
        <I.ClockIcon />
        <span class="bar-text">{t("scheduledFor", { t: shortDateTime(sendAt, lang) })}</span>
        <button class="bar-btn" onClick={() => void views.cancelSend(item.id)}>{t("cancelSchedule")}</button>
      </>
    );
  } else {
    const pct = Math.min(100, Math.max(0, (left / Math.max(1, entry.totalMs - UNDO_GRACE_MS)) * 100));
    body = (
      <>
        <span class="bar-text">{t("sendingIn", { s: Math.max(0, Math.ceil(left / 1000)) })}</span>
        <span class="progress"><span style={{ width: `${pct}%` }} /></span>
        <button class="bar-btn" onClick={() => void views.cancelSend(item.id)}>{t("undo")}</button>
      </>
    );
  }
  return (
    <div class={`send-bar send-bar-${entry.scheduled ? "scheduled" : item.status}`} style={{ bottom: `${22 + index * 60}px` }} role="status">
      {body}
      {!goingOut && (
        <button class="icon-btn" aria-label={t("dismiss")} data-tip={t("dismiss")} onClick={() => views.dropUndo(item.id)}>
          <I.CloseIcon size={14} />
        </button>
      )}
    </div>
  );
}

export function SendBars({ views, entries }: { views: Views; entries: UndoSendEntry[] }) {
  return (
    <>
      {entries.map((e, i) => (
        <Bar key={e.item.id} views={views} entry={e} index={i} />
      ))}
    </>
  );
}
