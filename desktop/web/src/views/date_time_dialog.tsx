// The date-time dialog of custom send and snooze times: a date and a time field with
// quick chips; only a moment in the future can be confirmed.
import { useState } from "preact/hooks";
import { useI18n } from "../i18n/context";
import type { Language } from "../i18n/i18n";
import { two } from "./format";

const ymd = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
const TIMES = ["08:00", "12:00", "18:00", "21:00"];

// The moment of a typed date and time in the local time zone, or null when either is malformed.
export function parseDateTime(date: string, time: string): { at: number | null; dateOk: boolean; timeOk: boolean } {
  const dm = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim());
  const tm = /^([01]\d|2[0-3]):([0-5]\d)$/.exec(time.trim());
  if (!dm || !tm) return { at: null, dateOk: !!dm, timeOk: !!tm };
  const at = new Date(+dm[1], +dm[2] - 1, +dm[3], +tm[1], +tm[2], 0, 0).getTime();
  return { at, dateOk: true, timeOk: true };
}

export function DateTimeDialog(props: { title: string; lang: Language; initial?: number; onConfirm: (at: number) => void; onCancel: () => void }) {
  const { t } = useI18n();
  const start = new Date(props.initial ?? Date.now() + 3_600_000);
  const [date, setDate] = useState(ymd(start));
  const [time, setTime] = useState(`${two(start.getHours())}:${two(start.getMinutes())}`);
  const parsed = parseDateTime(date, time);
  const valid = parsed.at !== null && parsed.at > Date.now();
  const now = new Date();
  const days = [
    ["dtToday", 0],
    ["dtTomorrow", 1],
    ["dtDayAfter", 2],
  ] as const;
  return (
    <div
      class="overlay dt-overlay"
      onMouseDown={(e) => {
        e.stopPropagation();
        if (e.target === e.currentTarget) props.onCancel();
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          props.onCancel();
        }
      }}
    >
      <div class="dialog dt-dialog" role="dialog" aria-label={props.title}>
        <h3>{props.title}</h3>
        <label class="field">
          <span>{t("dtDate")}</span>
          <input class={parsed.dateOk ? "dt-date" : "dt-date invalid"} value={date} placeholder="2026-12-04" onInput={(e) => setDate((e.target as HTMLInputElement).value)} />
        </label>
        <div class="chip-row">
          {days.map(([key, n]) => {
            const v = ymd(new Date(now.getFullYear(), now.getMonth(), now.getDate() + n));
            return (
              <button key={key} class={date.trim() === v ? "pill active" : "pill"} onClick={() => setDate(v)}>
                {t(key)}
              </button>
            );
          })}
        </div>
        <label class="field">
          <span>{t("dtTime")}</span>
          <input class={parsed.timeOk ? "dt-time" : "dt-time invalid"} value={time} placeholder="18:30" onInput={(e) => setTime((e.target as HTMLInputElement).value)} />
        </label>
        <div class="chip-row">
          {TIMES.map((v) => (
            <button key={v} class={time.trim() === v ? "pill active" : "pill"} onClick={() => setTime(v)}>
              {v}
            </button>
          ))}
        </div>
        {!valid && <div class="warn">{t("pastTime")}</div>}
        <div class="dialog-foot">
          <button class="ghost" onClick={props.onCancel}>
            {t("cancel")}
          </button>
          <button class="primary dt-confirm" disabled={!valid} onClick={() => valid && props.onConfirm(parsed.at!)}>
            {t("confirm")}
          </button>
        </div>
      </div>
    </div>
  );
}
