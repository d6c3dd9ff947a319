// The command palette (lists and runs actions by name) and the shortcuts help.
import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { useI18n } from "../i18n/context";
import { KEY_ACTIONS, keyLabel, keysOf } from "../shell/keymap";
import { shortcutHint } from "../shell/shortcut_hint";
import { openPopup } from "../shell/popup";
import { useKeymapVersion } from "../ui/use_keymap_version";
import * as I from "../ui/icons";
import { matchEntries, paletteEntries, type Commands } from "./commands";

const ICONS: Record<string, (p: { size?: number }) => JSX.Element> = {
  reply: I.ReplyIcon,
  send: I.SendIcon,
  archive: I.ArchiveIcon,
  trash: I.TrashIcon,
  mail: I.MailIcon,
  pin: I.PinIcon,
  star: I.StarIcon,
  clock: I.ClockIcon,
  junk: I.JunkIcon,
  lock: I.LockIcon,
  draft: I.DraftIcon,
  link: I.LinkIcon,
  attach: I.AttachIcon,
  compose: I.ComposeIcon,
  sync: I.SyncIcon,
  user: I.UserIcon,
  search: I.SearchIcon,
  moon: I.MoonIcon,
  expand: I.ExpandIcon,
  sidebar: I.SidebarIcon,
  settings: I.SettingsIcon,
  folder: I.FolderIcon,
};

export function Palette({ commands }: { commands: Commands }) {
  const { t } = useI18n();
  const [query, setQuery] = useState("");
  const [hi, setHi] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const entries = useMemo(() => paletteEntries(commands.shell, t), [commands, t]);
  const shown = matchEntries(entries, query);
  const state = useRef({ shown, hi });
  state.current = { shown, hi };
  const close = () => commands.views.closePalette();

  useEffect(() => openPopup(close), []);
  // Focused as it is drawn: keys typed right after the palette key reach the field.
  useLayoutEffect(() => input.current?.focus(), []);
  // Keys are the palette's alone while it is open; typing still reaches its field.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      e.stopImmediatePropagation();
      const { shown: list, hi: at } = state.current;
      const n = list.length;
      if ((e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && (e.key === "k" || e.key === "K")) {
        e.preventDefault();
        close();
      } else if (e.key === "Escape") {
        e.preventDefault();
        close();
      } else if (e.key === "ArrowDown" && n) {
        e.preventDefault();
        setHi((at + 1) % n);
      } else if (e.key === "ArrowUp" && n) {
        e.preventDefault();
        setHi((at - 1 + n) % n);
      } else if (e.key === "Enter") {
        e.preventDefault();
        if (list[at]) commands.runPalette(list[at].id);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  useEffect(() => {
    listRef.current?.querySelector(".cp-item.hi")?.scrollIntoView({ block: "nearest" });
  }, [hi, query]);

  return (
    <div class="overlay cp-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div class="dialog palette" role="dialog" aria-label={t("rmAllActions")}>
        <div class="cp-search">
          <I.SearchIcon size={15} />
          <input
            ref={input}
            value={query}
            placeholder={t("cpPlaceholder")}
            onInput={(e) => {
              setQuery((e.target as HTMLInputElement).value);
              setHi(0);
            }}
          />
          <kbd class="kcap">esc</kbd>
        </div>
        <div class="cp-list" ref={listRef} role="listbox">
          {shown.length === 0 ? (
            <div class="cp-empty">{t("cpEmpty")}</div>
          ) : (
            shown.map((e, i) => {
              const Icon = ICONS[e.icon ?? "mail"] ?? I.MailIcon;
              return (
                <button
                  key={e.id}
                  class={i === hi ? "cp-item hi" : "cp-item"}
                  data-id={e.id}
                  role="option"
                  aria-selected={i === hi}
                  onMouseMove={() => i !== hi && setHi(i)}
                  onClick={() => commands.runPalette(e.id)}
                >
                  <span class="cp-icon">
                    <Icon size={15} />
                  </span>
                  <span class="cp-label">{e.label}</span>
                  {e.keys && <kbd class="kcap">{shortcutHint(e.keys)}</kbd>}
                </button>
              );
            })
          )}
        </div>
        <div class="cp-foot">{t("cpHint")}</div>
      </div>
    </div>
  );
}

// The current keys of an action as labels ("↓" and "↑" added for next and prev).
export function helpKeys(action: (typeof KEY_ACTIONS)[number][0]): string {
  const labels = keysOf(action).map(keyLabel);
  if (action === "next") labels.push("↓");
  if (action === "prev") labels.push("↑");
  return labels.join(" / ");
}

export function ShortcutsHelp({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  const btn = useRef<HTMLButtonElement>(null);
  useKeymapVersion();
  useEffect(() => openPopup(onClose), []);
  useLayoutEffect(() => {
    btn.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const rows: [string, string][] = [...KEY_ACTIONS.map(([id, label]) => [helpKeys(id), t(label)] as [string, string]), ["g i", t("shortcutInbox")], ["Esc", t("shortcutClose")]];
  return (
    <div class="overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog shortcuts-help" role="dialog" aria-label={t("shortcutsTitle")}>
        <h3>{t("shortcutsTitle")}</h3>
        <div class="hint">{t("shortcutsHint")}</div>
        <div class="sh-grid">
          {rows.map(([keys, label]) => (
            <div class="sh-row" key={label}>
              <span class="sh-keys">
                {keys.split(" / ").map((k) => (
                  <kbd class="kcap" key={k}>
                    {k}
                  </kbd>
                ))}
              </span>
              <span>{label}</span>
            </div>
          ))}
        </div>
        <div class="dialog-foot">
          <button ref={btn} class="primary" onClick={onClose}>
            {t("close")}
          </button>
        </div>
      </div>
    </div>
  );
}
