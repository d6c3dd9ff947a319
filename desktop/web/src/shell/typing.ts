// Keys and clicks in the order the person gave them. The web view hands key events
// and mouse events to the page through separate queues, so on a busy machine a
// click can reach the page while keys typed before it still wait. Three things
// here put them back in order:
// - afterKeys: a click that acts on typed text (Send, Save, Close) runs once the
//   keys typed before it have reached the page: the window counts the key presses
//   it hands to the view, and the page waits until it has seen as many (where
//   the count cannot be read, until no key came for a short quiet time);
// - a key typed into a text field before a click moved the focus elsewhere goes
//   to that field, not to the element the click focused;
// - typedInField: a key typed while a text field or editor had the focus, or
//   shortly after it lost it, is text, never a one-key shortcut.
// Event time stamps are the input system's times of the key press and the click.

import * as native from "../generated/commands";

export interface TypingTimings {
  // Without the window's count: no key for this long means none typed before
  // the click is still on its way.
  quietMs: number;
  // The longest a click's action waits with no key coming in.
  maxWaitMs: number;
  // The window's count is read afresh once keys rest this long (keys the page
  // never sees, such as those typed into a message's frame, leave it off).
  recountMs: number;
  // Keys typed this soon after a text field lost the focus are not shortcuts.
  shortcutGuardMs: number;
}

export const DEFAULT_TYPING_TIMINGS: TypingTimings = { quietMs: 150, maxWaitMs: 1500, recountMs: 1000, shortcutGuardMs: 100 };

type Field = HTMLInputElement | HTMLTextAreaElement;

function textField(el: Element | null): Field | null {
  if (el instanceof HTMLTextAreaElement) return el;
  if (el instanceof HTMLInputElement && ["text", "search", "email", "url", ""].includes(el.type)) return el;
  return null;
}

export function editable(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || (el as HTMLElement).isContentEditable;
}

function printable(e: KeyboardEvent): boolean {
  return Array.from(e.key).length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey && !e.isComposing;
}

export class KeyOrder {
  // When the last key reached the page.
  private lastKeyAt = -Infinity;
  // Keys the page has seen, and the window's count of key presses less that
  // (keys it handed to the view before the page listened, or that the page never
  // sees, such as keys typed into a message's frame); undefined until known.
  private seen = 0;
  private offset?: number;
  private recount?: ReturnType<typeof setTimeout>;
  // When a text field or editor last had the focus, as a time stamp of the
  // event that took it away.
  private fieldLeftStamp = -Infinity;
  // The last press of the pointer that moved the focus out of a text field.
  private moved?: { stamp: number; from: Field };

  constructor(
    readonly timings: TypingTimings = DEFAULT_TYPING_TIMINGS,
    private readonly now: () => number = () => performance.now(),
    // The window's count of key presses handed to the view; none in a page
    // without the window (tests, the browser).
    private readonly count?: () => Promise<number>,
  ) {}

  private windowCount(): Promise<number | undefined> {
    if (!this.count) return Promise.resolve(undefined);
    return this.count().then(
      (n) => (typeof n === "number" ? n : undefined),
      () => undefined,
    );
  }

  // Takes the keys of the window's count that the page has not seen as ones it
  // never will.
  private calibrate(tries = 1): void {
    void this.windowCount().then((n) => {
      if (n !== undefined) this.offset = n - this.seen;
      else if (tries > 1) setTimeout(() => this.calibrate(tries - 1), 1000);
    });
  }

  install(win: Window): () => void {
    const onKey = (e: KeyboardEvent) => this.onKey(e);
    const onPointer = (e: Event) => this.onPointer(e);
    const onFocusOut = (e: FocusEvent) => {
      if (editable(e.target as Element)) this.leftField(e.timeStamp);
    };
    win.addEventListener("keydown", onKey, true);
    win.addEventListener("mousedown", onPointer, true);
    win.addEventListener("focusout", onFocusOut, true);
    // The window may not answer while the page is still starting.
    this.calibrate(10);
    return () => {
      win.removeEventListener("keydown", onKey, true);
      win.removeEventListener("mousedown", onPointer, true);
      win.removeEventListener("focusout", onFocusOut, true);
    };
  }

  private leftField(stamp: number): void {
    this.fieldLeftStamp = Math.max(this.fieldLeftStamp, stamp);
  }

  onPointer(e: Event): void {
    const active = document.activeElement;
    if (!editable(active)) return;
    this.leftField(e.timeStamp);
    const from = textField(active);
    this.moved = from && !from.contains(e.target as Node) ? { stamp: e.timeStamp, from } : undefined;
  }

  onKey(e: KeyboardEvent): void {
    this.seen += 1;
    if (this.count) {
      clearTimeout(this.recount);
      this.recount = setTimeout(() => this.calibrate(), this.timings.recountMs);
    }
    this.lastKeyAt = this.now();
    if (editable(document.activeElement)) this.leftField(e.timeStamp);
    // Typed before the click that moved the focus: the key belongs to the field
    // that had the focus then.
    const moved = this.moved;
    if (!moved || e.timeStamp >= moved.stamp) {
      this.moved = undefined;
      return;
    }
    const from = moved.from;
    if (!from.isConnected || from === document.activeElement || !printable(e)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const end = from.value.length;
    from.setRangeText(e.key, from.selectionStart ?? end, from.selectionEnd ?? end, "end");
    from.dispatchEvent(new InputEvent("input", { bubbles: true, data: e.key, inputType: "insertText" }));
  }

  // Whether a key is text typed into a field (or just after one had the focus).
  typedInField(e: KeyboardEvent): boolean {
    if (editable(document.activeElement)) return true;
    return e.timeStamp < this.fieldLeftStamp + this.timings.shortcutGuardMs;
  }

  // Runs `action` (the action of a click) once the keys typed before the click
  // have reached the page.
  afterKeys(action: () => void): void {
    const start = this.now();
    let target: number | undefined;
    let asked = this.offset !== undefined;
    let seenBefore = this.seen;
    let progress = start;
    const done = () => {
      const now = this.now();
      if (target !== undefined) return this.seen >= target;
      // Quiet since the last key, and at least since the click reached the page:
      // a page that was busy may be about to get keys typed before it.
      return !asked && now - Math.max(this.lastKeyAt, start) >= this.timings.quietMs;
    };
    const check = () => {
      if (done()) {
        action();
        return;
      }
      // Keys still coming in: the page is behind, and the wait goes on.
      if (this.seen !== seenBefore) {
        seenBefore = this.seen;
        progress = this.now();
      }
      if (this.now() - progress >= this.timings.maxWaitMs) {
        // Keys the page will not see (or a count gone astray): start afresh.
        this.calibrate();
        action();
        return;
      }
      setTimeout(check, target !== undefined ? 4 : Math.max(1, this.timings.quietMs / 4));
    };
    if (asked) {
      void this.windowCount().then((n) => {
        if (n === undefined || this.offset === undefined) asked = false;
        else target = n - this.offset;
        check();
      });
    } else {
      // One task first: keys already handed to the page come before it.
      setTimeout(check, 0);
    }
  }
}

// The page's one instance.
export const keyOrder = new KeyOrder(DEFAULT_TYPING_TIMINGS, () => performance.now(), () => native.typedKeyCount<number>());

// A click handler that runs once the keys typed before the click are in.
export function afterTypedKeys(action: () => void): () => void {
  return () => keyOrder.afterKeys(action);
}
