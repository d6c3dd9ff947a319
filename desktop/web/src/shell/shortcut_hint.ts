// How a keyboard shortcut is written where the interface shows one (the palette,
// tooltips, the shortcuts help, menus of the page). The hints are written in the
// macOS form (⌘N, ⇧⌘L); on Linux they read as the menu bar's accelerators do:
// Ctrl+N, Shift+Ctrl+L, Ctrl+Alt+S.
import { PLATFORM } from "../build_settings";

const MODIFIERS: Record<string, string> = { "⇧": "Shift", "⌃": "Ctrl", "⌘": "Ctrl", "⌥": "Alt" };
// GTK's order of modifiers in an accelerator label.
const ORDER = ["Shift", "Ctrl", "Alt"];
const KEYS: Record<string, string> = { "↵": "Enter" };

export function linuxShortcut(mac: string): string {
  const mods = new Set<string>();
  let rest = "";
  for (const ch of mac) {
    const mod = MODIFIERS[ch];
    if (mod && rest === "") mods.add(mod);
    else rest += ch;
  }
  const key = KEYS[rest] ?? rest;
  const named = ORDER.filter((m) => mods.has(m));
  return [...named, key].filter((p) => p !== "").join("+");
}

// One hint as this platform writes it.
export function shortcutHint(mac: string, platform: "linux" | "macos" = PLATFORM): string {
  return platform === "linux" ? linuxShortcut(mac) : mac;
}

// The key caps of one shortcut (the shortcuts help draws one cap per piece),
// the modifiers in the order of the hints.
export function shortcutCaps(caps: string[], platform: "linux" | "macos" = PLATFORM): string[] {
  if (platform !== "linux") return caps;
  const named = caps.map((c) => MODIFIERS[c] ?? KEYS[c] ?? c);
  const mods = ORDER.filter((m) => named.includes(m));
  return [...mods, ...named.filter((c) => !ORDER.includes(c))];
}
