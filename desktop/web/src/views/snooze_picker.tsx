// The snooze picker: preset times with their weekday and time, and a custom time.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useI18n } from "../i18n/context";
import { openPopup } from "../shell/popup";
import * as I from "../ui/icons";
import { snoozeChoices, snoozeHint } from "./compose_model";
import { DateTimeDialog } from "./date_time_dialog";
import type { SnoozeRequest, Views } from "./views_store";

export const PICKER_WIDTH = 264;

export function pickerPosition(rect: SnoozeRequest["rect"], vw: number, vh: number): { left: number; top: number } {
  return { left: Math.min(Math.max(8, rect.left), vw - PICKER_WIDTH - 8), top: Math.min(rect.bottom + 6, vh - 340) };
}

export function SnoozePicker({ views, request }: { views: Views; request: SnoozeRequest }) {
  const { t, lang } = useI18n();
  const [custom, setCustom] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const customRef = useRef(custom);
  customRef.current = custom;
  useEffect(() => openPopup(() => views.closeSnooze()), []);
  // Attached as the picker is drawn, so that an Escape or a click right after it
  // appears is not lost.
  useLayoutEffect(() => {
    const down = (e: MouseEvent) => {
      if (customRef.current) return;
      if (box.current && !box.current.contains(e.target as Node)) views.closeSnooze();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !customRef.current) views.closeSnooze();
    };
    document.addEventListener("mousedown", down, true);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down, true);
      document.removeEventListener("keydown", key);
    };
  }, []);
  const pos = pickerPosition(request.rect, innerWidth, innerHeight);
  const choices = snoozeChoices();
  return (
    <>
      <div ref={box} class="menu snooze-picker" role="menu" style={{ left: `${pos.left}px`, top: `${pos.top}px`, width: `${PICKER_WIDTH}px` }}>
        <div class="menu-title">
          <I.ClockIcon size={14} /> {t("snoozeTitle")}
        </div>
        {choices.map((c) => (
          <button key={c.id} class="menu-item" data-id={c.id} role="menuitem" onClick={() => void views.pickSnooze(snoozeChoices().find((x) => x.id === c.id)!.at)}>
            <span>{t(c.label)}</span>
            <span class="menu-hint">{snoozeHint(c.at, lang)}</span>
          </button>
        ))}
        <div class="menu-sep" />
        <button class="menu-item" data-id="custom" role="menuitem" onClick={() => setCustom(true)}>
          {t("snoozeCustom")}
        </button>
      </div>
      {custom && (
        <DateTimeDialog title={t("snoozeTitle")} lang={lang} onCancel={() => setCustom(false)} onConfirm={(at) => void views.pickSnooze(at)} />
      )}
    </>
  );
}
