// The Settings record as the interface holds it, its defaults, theme and scale.
import type { Language } from "../i18n/i18n";
import type { Settings as SettingsRecord } from "../generated/records";

export type Theme = SettingsRecord["theme"];
export type UiScale = SettingsRecord["uiScale"];

// The record with its language narrowed to one the interface speaks.
export interface Settings extends SettingsRecord {
  language: Language;
}

// Used when get_settings fails at boot.
export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  undoSendSeconds: 0,
  threaded: true,
  loadRemoteImages: "ask",
  theme: "system",
  language: "zh",
  markReadOnOpen: true,
  notifications: true,
  uiScale: "standard",
  blockAction: "trash",
  showSenderIcons: true,
  replyView: "quick",
  hideDockIcon: false,
  autoCheckUpdate: true,
});

export const SCALE_FACTORS: Record<UiScale, number> = { small: 0.92, standard: 1, large: 1.12 };
const SCALE_ORDER: UiScale[] = ["small", "standard", "large"];

export function zoomed(current: UiScale, step: "in" | "out" | "reset"): UiScale {
  if (step === "reset") return "standard";
  const i = Math.max(0, SCALE_ORDER.indexOf(current));
  const j = step === "in" ? Math.min(SCALE_ORDER.length - 1, i + 1) : Math.max(0, i - 1);
  return SCALE_ORDER[j];
}

export function effectiveTheme(theme: Theme, systemDark: boolean): "light" | "dark" {
  return theme === "dark" || (theme === "system" && systemDark) ? "dark" : "light";
}

// Sets data-theme; when it changes from the other value, theme-anim is on for 200 ms
// so that the style sheet animates the colour change.
export function applyTheme(root: HTMLElement, appearance: "light" | "dark"): void {
  const before = root.getAttribute("data-theme");
  root.setAttribute("data-theme", appearance);
  if (before && before !== appearance) {
    root.classList.add("theme-anim");
    setTimeout(() => root.classList.remove("theme-anim"), 200);
  }
}

export function applyScale(root: HTMLElement, scale: UiScale): void {
  root.setAttribute("data-scale", scale);
}
