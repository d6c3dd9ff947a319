// Where a tooltip goes: centred over its element 6 px above it, or 6 px below when
// the element's top is less than 56 px from the window's top; kept at least 6 px
// inside the window's left and right edges.
export const TIP_GAP = 6;
export const TIP_SHOW_MS = 150;
export const TIP_RECENT_MS = 350;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function tipPosition(el: Rect, tipWidth: number, tipHeight: number, windowWidth: number) {
  const below = el.top < 56;
  const top = below ? el.top + el.height + TIP_GAP : el.top - TIP_GAP - tipHeight;
  const centred = el.left + el.width / 2 - tipWidth / 2;
  const left = Math.max(TIP_GAP, Math.min(centred, windowWidth - TIP_GAP - tipWidth));
  return { left: Math.round(left), top: Math.round(top), below };
}

// Shown at once when a tooltip was visible less than 350 ms ago, else after 150 ms.
export function tipDelay(now: number, lastHiddenAt: number | undefined): number {
  return lastHiddenAt !== undefined && now - lastHiddenAt < TIP_RECENT_MS ? 0 : TIP_SHOW_MS;
}
