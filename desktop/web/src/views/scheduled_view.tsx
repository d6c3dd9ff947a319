// The Scheduled view: the outbox (items not sent) by send time, with retry for
// failed items and cancel, which brings the draft back like undo.
import { useI18n } from "../i18n/context";
import type { OutboxItem } from "../shell/types";
import * as I from "../ui/icons";
import { displayName, shortDateTime } from "./format";
import type { Views } from "./views_store";

type Item = OutboxItem;

export function ScheduledView({ views, outbox }: { views: Views; outbox: Item[] }) {
  const { t, lang } = useI18n();
  const items = outbox.filter((o) => o.status !== "sent").sort((a, b) => (a.sendAt ?? 0) - (b.sendAt ?? 0));
  const failed = items.filter((o) => o.status === "failed").length;
  return (
    <section class="pane list scheduled-view">
      <div class="pane-top" data-drag-region="">
        <div class="list-title" data-drag-region="">
          <h1>
            {t("scheduled")} <span class="muted">{items.length || ""}</span>
            {failed > 0 && (
              <span class="pill failed-pill">
                {t("outboxFailed")} {failed}
              </span>
            )}
          </h1>
        </div>
      </div>
      <div class="list-body">
        {items.length === 0 && (
          <div class="empty">
            <div class="empty-icon">
              <I.ClockIcon size={28} />
            </div>
            <div class="empty-title">{t("emptyScheduled")}</div>
            <div class="empty-hint">{t("emptyScheduledHint")}</div>
          </div>
        )}
        {items.map((o) => (
          <div key={o.id} class={`outbox-row ${o.status}`} data-outbox={o.id}>
            <div class="outbox-line">
              <b class="outbox-to">{(o.draft?.to ?? []).map(displayName).join(", ") || "—"}</b>
              <span class="muted small">{shortDateTime(o.sendAt ?? 0, lang)}</span>
            </div>
            <div>{o.draft?.subject?.trim() ? o.draft.subject : t("noSubject")}</div>
            <div class={o.status === "failed" ? "danger-text small" : "muted small"}>{o.status === "failed" ? (o.error ?? "") : t("pendingScheduled")}</div>
            <div class="outbox-actions">
              {o.status === "failed" && (
                <button class="ghost small" onClick={() => void views.retry(o.id, true)}>
                  {t("retrySend")}
                </button>
              )}
              <button class="ghost small outbox-cancel" onClick={() => void views.cancelSend(o.id, false)}>
                {t("cancelSchedule")}
              </button>
            </div>
          </div>
        ))}
      </div>
    </section>
  );
}
