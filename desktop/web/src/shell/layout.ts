// Widths of the sidebar and the message list, and whether the sidebar is hidden.
import { KEYS, readJson, writeJson } from "./storage";

export interface Layout {
  sb: number;
  ls: number;
  sbHidden: boolean;
}

export const DEFAULT_LAYOUT: Layout = { sb: 240, ls: 360, sbHidden: false };
export const SIDEBAR_RANGE = { min: 180, max: 340 } as const;
export const LIST_RANGE = { min: 280, max: 640 } as const;
export const DIVIDER_WIDTH = 10;

// A stored object is used only when sb and ls are numbers.
export function readLayout(): Layout {
  const v = readJson(KEYS.layout) as Partial<Layout> | null;
  if (!v || typeof v !== "object" || typeof v.sb !== "number" || typeof v.ls !== "number") {
    return { ...DEFAULT_LAYOUT };
  }
  if (!Number.isFinite(v.sb) || !Number.isFinite(v.ls)) return { ...DEFAULT_LAYOUT };
  return { sb: v.sb, ls: v.ls, sbHidden: v.sbHidden === true };
}

export function writeLayout(layout: Layout): void {
  writeJson(KEYS.layout, { sb: layout.sb, ls: layout.ls, sbHidden: layout.sbHidden });
}

export function clamp(value: number, range: { min: number; max: number }): number {
  return Math.min(range.max, Math.max(range.min, value));
}

// Width while dragging: the width at the start plus the horizontal pointer movement.
export function dragWidth(which: "sb" | "ls", startWidth: number, startX: number, x: number): number {
  return Math.round(clamp(startWidth + (x - startX), which === "sb" ? SIDEBAR_RANGE : LIST_RANGE));
}
