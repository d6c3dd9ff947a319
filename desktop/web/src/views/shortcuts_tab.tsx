// The Shortcuts tab of the settings dialog: the single-key actions with their current
// keys, recording a new key for one of them, resets, and the fixed shortcuts.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { useI18n } from "../i18n/context";
import { assignKey, isCustomised, KEY_ACTIONS, keyLabel, keysOf, resetAllKeys, resetKey, type KeyAction } from "../shell/keymap";
import { useKeymapVersion } from "../ui/use_keymap_version";
import { shortcutCaps } from "../shell/shortcut_hint";

const MODIFIERS = new Set(["Shift", "Meta", "Control", "Alt", "CapsLock"]);

const FIXED: [string[], string][] = [
  [["⌘", "⇧", "L"], "shortcutTheme"],
  [["⌘", "+", "/", "−"], "shortcutZoom"],
  [["⌘", "↵"], "shortcutSend"],
  [["Esc"], "shortcutClose"],
  [["G", "I"], "shortcutInbox"],
];

export function ShortcutsTab() {
  const { t } = useI18n();
  useKeymapVersion();
  const [recording, setRecording] = useState<KeyAction | null>(null);
  const [message, setMessage] = useState<{ action: KeyAction; text: string } | null>(null);
  const rec = useRef(recording);
  rec.current = recording;
  // Listening starts as the click's render commits, not a frame later: a key
  // pressed at once after the click is recorded, not taken as a shortcut.
  useLayoutEffect(() => {
    if (!recording) return;
    // Every key goes to the recorder first while it runs.
    const onKey = (e: KeyboardEvent) => {
      const action = rec.current;
      if (!action) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === "Escape") {
        setRecording(null);
        return;
      }
      if (MODIFIERS.has(e.key)) return;
      if (e.metaKey || e.ctrlKey || e.altKey) {
        setMessage({ action, text: t("keyNoModifier") });
        return;
      }
      const r = assignKey(action, e.key);
      if (r.ok) {
        setMessage(null);
        setRecording(null);
      } else if (r.reason === "reserved") {
        setMessage({ action, text: t("keyReserved", { k: keyLabel(e.key) }) });
      } else {
        const label = KEY_ACTIONS.find(([id]) => id === r.action)![1];
        setMessage({ action, text: t("keyConflict", { k: keyLabel(e.key.length === 1 ? e.key.toLowerCase() : e.key), a: t(label) }) });
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording]);
  const anyCustom = KEY_ACTIONS.some(([id]) => isCustomised(id));
  return (
    <div class="tab-shortcuts">
      <div class="keys-head">
        <span class="hint">{t("shortcutsHintEdit")}</span>
        <button class="secondary small" disabled={!anyCustom} onClick={() => resetAllKeys()}>
          {t("keyResetAll")}
        </button>
      </div>
      {KEY_ACTIONS.map(([id, label]) => (
        <div class="key-row" key={id} data-action={id}>
          <span class="key-label">{t(label)}</span>
          {message?.action === id && <span class="key-msg">{message.text}</span>}
          {isCustomised(id) && recording !== id && (
            <button class="link-btn key-reset" onClick={() => resetKey(id)}>
              {t("keyReset")}
            </button>
          )}
          <button
            class={recording === id ? "key-caps recording" : "key-caps"}
            data-tip={t("keyClickToChange")}
            onClick={() => {
              setMessage(null);
              setRecording(recording === id ? null : id);
            }}
          >
            {recording === id ? (
              <span class="muted">{t("keyPressNew")}</span>
            ) : (
              keysOf(id).map((k) => (
                <kbd class="kcap" key={k}>
                  {keyLabel(k)}
                </kbd>
              ))
            )}
          </button>
        </div>
      ))}
      <h4 class="fixed-keys">{t("keyFixed")}</h4>
      {FIXED.map(([keys, label]) => (
        <div class="key-row" key={label}>
          <span class="key-label">{t(label)}</span>
          <span class="key-caps">
            {shortcutCaps(keys).map((k) => (
              <kbd class="kcap" key={k}>
                {k}
              </kbd>
            ))}
          </span>
        </div>
      ))}
    </div>
  );
}
