// The compose window's footer: the last error, save as draft, and send now or at a
// time from the schedule menu (a custom time opens the date-time dialog). Each
// takes the text as typed: it runs once the keys typed before the click are in.
import { useMemo } from "preact/hooks";
import { useI18n } from "../i18n/context";
import { afterTypedKeys } from "../shell/typing";
import * as I from "../ui/icons";
import { scheduleChoices, scheduleHint } from "./compose_model";
import type { ComposeAction, ComposeState } from "./compose_state";

export function SendFooter(props: {
  state: ComposeState;
  dispatch: (a: ComposeAction) => void;
  onSave: () => void;
  onSend: (sendAt?: number) => void;
}) {
  const { state, dispatch } = props;
  const { t } = useI18n();
  const menuOpen = state.menuOpen;
  const choices = useMemo(() => (menuOpen ? scheduleChoices() : []), [menuOpen]);
  return (
    <div class="cw-foot">
      {state.error && (
        <span class="cw-error" role="alert">
          <I.AlertIcon size={14} /> {state.error}
        </span>
      )}
      <span class="grow" />
      <button class="ghost" disabled={state.saving} onClick={afterTypedKeys(props.onSave)}>
        {state.saving ? t("draftSaving") : t("saveDraft")}
      </button>
      <div class="send-group" onMouseLeave={() => dispatch({ type: "scheduleMenu", open: false })}>
        <button class="primary cw-send" disabled={state.sending} data-tip={t("send")} data-tip-key="⌘↵" onClick={afterTypedKeys(() => props.onSend())}>
          {t("send")}
        </button>
        <button class="primary cw-schedule" aria-label={t("scheduleSend")} data-tip={t("scheduleSend")} onClick={() => dispatch({ type: "scheduleMenu", open: !menuOpen })}>
          ▾
        </button>
        {menuOpen && (
          <div class="menu schedule-menu" role="menu">
            <div class="menu-title">{t("scheduleSend")}</div>
            {choices.map((c) => (
              <button key={c.id} class="menu-item" data-id={c.id} role="menuitem" onClick={afterTypedKeys(() => props.onSend(c.at))}>
                <span>{t(c.label)}</span>
                <span class="menu-hint">{scheduleHint(c.at)}</span>
              </button>
            ))}
            <div class="menu-sep" />
            <button class="menu-item" data-id="custom" role="menuitem" onClick={() => dispatch({ type: "customTime", open: true })}>
              {t("scheduleCustom")}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
