// The upgrade of an older local database that the native side runs before the
// engine opens: its latest report (mail://upgrade), for the boot screen. The
// page's commands wait meanwhile, so the settings arrive once it has ended.
import { listen } from "../bridge/bridge";
import { EVENTS } from "../generated/names";
import { isLanguage, type Language } from "../i18n/i18n";

export interface UpgradeState {
  done: number;
  total: number;
  language: Language;
}

// Whole percent, 0 until the amount of work is known; never above 100.
export function upgradePercent(s: UpgradeState): number {
  if (!(s.total > 0)) return 0;
  return Math.max(0, Math.min(100, Math.floor((s.done * 100) / s.total)));
}

export function readUpgrade(payload: unknown): UpgradeState | null {
  const p = payload as { done?: unknown; total?: unknown; language?: unknown } | null;
  if (!p || typeof p !== "object") return null;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
  return { done: num(p.done), total: num(p.total), language: isLanguage(p.language) ? p.language : "zh" };
}

// Listens from now on (before the page's first command goes out); `changed` gets
// every report. Returns the unlisten function.
export function watchUpgrade(changed: (s: UpgradeState) => void): () => void {
  return listen(EVENTS.upgrade, (payload) => {
    const s = readUpgrade(payload);
    if (s) changed(s);
  });
}
