// Keys and clicks in the order the person gave them. The web view hands key events
// and mouse events to the page through separate queues, so on a busy machine a
// click can reach the page while keys typed before it still wait. Three things
// here put them back in order:
// - afterKeys: a click that acts on typed text (Send, Save, Close) runs once the
//   keys typed before it have reached the page: the window counts the key presses
//   it hands to the view, and the page waits until it has seen as many (where
//   the count cannot be read, until no key came for a short quiet time);
// - a key typed into a text field or an editor before a click moved the focus
//   elsewhere goes to that field (in an editor, at its caret as it was), not to
//   the element the click focused;
// - typedInField: a key typed while a text field or editor had the focus, also
//   one that arrives after a click took the focus away, is text, never a
//   one-key shortcut.
// Which keys came before a click the time stamps tell: the window stamps keys and
// clicks on one clock, the input system's.

import * as native from "../generated/commands";

export interface TypingTimings {
  // Without the window's count: no key for this long means none typed before
  // the click is still on its way.
  quietMs: number;
  // The longest a click's action waits with no key coming in.
  maxWaitMs: number;
  // The window's count is read afresh once keys rest this long (keys the page
  // never sees, such as a Control shortcut typed into a message's frame, which
  // the menu bar takes, leave it off).
  recountMs: number;
}

export const DEFAULT_TYPING_TIMINGS: TypingTimings = { quietMs: 150, maxWaitMs: 1500, recountMs: 1000 };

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

// Puts a typed key at an editor's caret as the editor's own typing does: a space
// after a space or at the start as a no-break space, and a no-break space the
// editor left before the caret (so that a space typed last shows) a plain one
// once text follows it.
function insertAtCaret(caret: Range, key: string): void {
  caret.deleteContents();
  let at: Node = caret.startContainer;
  let offset = caret.startOffset;
  const before = at.nodeType === Node.TEXT_NODE ? null : at.childNodes[offset - 1];
  if (before?.nodeType === Node.TEXT_NODE) {
    at = before;
    offset = (before as Text).length;
  }
  if (at.nodeType !== Node.TEXT_NODE) {
    const text = document.createTextNode(key === " " ? "\u00a0" : key);
    caret.insertNode(text);
    caret.setStartAfter(text);
    caret.collapse(true);
    return;
  }
  const text = at as Text;
  const prev = offset > 0 ? text.data[offset - 1] : "";
  let typed = key;
  if (key === " " && (prev === "" || prev === " " || prev === "\u00a0")) typed = "\u00a0";
  else if (key !== " " && prev === "\u00a0" && offset > 1 && text.data[offset - 2] !== " " && text.data[offset - 2] !== "\u00a0") text.replaceData(offset - 1, 1, " ");
  text.insertData(offset, typed);
  caret.setStart(text, offset + typed.length);
  caret.collapse(true);
}

// The page's monotonic clock as it was when the page started (a test's fake
// clock installed later does not replace it here).
const pageNow: () => number = typeof performance !== "undefined" ? performance.now.bind(performance) : () => Date.now();

export class KeyOrder {
  // When the last key reached the page.
  private lastKeyAt = -Infinity;
  // Keys the page has seen, and the window's count of key presses less that
  // (keys it handed to the view before the page listened, or that the page never
  // sees, such as a Control shortcut typed into a message's frame); undefined
  // until known.
  private seen = 0;
  private offset?: number;
  private recount?: ReturnType<typeof setTimeout>;
  // The last press of the pointer while a text field or editor had the focus:
  // its time stamp, and the text field or the editor (with its caret) it took
  // the focus from.
  private left?: { stamp: number; from: Field | null; editor?: { el: HTMLElement; caret: Range } };
  // Whether the key the page saw last was typed into a field.
  private lastTypedInField = false;

  constructor(
    readonly timings: TypingTimings = DEFAULT_TYPING_TIMINGS,
    private readonly now: () => number = pageNow,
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
  // never will. Keys still on their way to the page when the count is read look
  // the same, and taking them as lost would let a click act before they are in:
  // an answer during which keys came in is not taken, and a count taken while
  // keys rest only lowers the figure. Only `afresh` (keys stopped coming while a
  // click waited for them) raises it.
  private calibrate(tries = 1, afresh = false): void {
    const seenAsked = this.seen;
    void this.windowCount().then((n) => {
      if (n === undefined) {
        if (tries > 1) setTimeout(() => this.calibrate(tries - 1, afresh), 1000);
        return;
      }
      if (this.seen !== seenAsked) {
        clearTimeout(this.recount);
        this.recount = setTimeout(() => this.calibrate(1, afresh), this.timings.recountMs);
        return;
      }
      const offset = n - this.seen;
      this.offset = afresh || this.offset === undefined ? offset : Math.min(this.offset, offset);
    });
  }

  install(win: Window): () => void {
    const onKey = (e: KeyboardEvent) => this.onKey(e);
    const onPointer = (e: Event) => this.onPointer(e);
    win.addEventListener("keydown", onKey, true);
    win.addEventListener("mousedown", onPointer, true);
    // The window may not answer while the page is still starting.
    this.calibrate(10);
    return () => {
      win.removeEventListener("keydown", onKey, true);
      win.removeEventListener("mousedown", onPointer, true);
    };
  }

  onPointer(e: Event): void {
    const active = document.activeElement;
    // Only in the window, where keys and clicks are stamped on one clock.
    if (!editable(active) || !this.count) {
      this.left = undefined;
      return;
    }
    const from = textField(active);
    this.left = { stamp: e.timeStamp, from: from && !from.contains(e.target as Node) ? from : null };
    const el = active as HTMLElement;
    if (!from && el.isContentEditable && !el.contains(e.target as Node)) {
      const sel = getSelection();
      let caret = sel && sel.rangeCount ? sel.getRangeAt(0).cloneRange() : undefined;
      if (!caret || !el.contains(caret.commonAncestorContainer)) {
        caret = document.createRange();
        caret.selectNodeContents(el);
        caret.collapse(false);
      }
      this.left.editor = { el, caret };
    }
  }

  // Whether the key the page has just seen was typed before the last press of the
  // pointer that took the focus out of a field.
  private typedBeforeClick(e: KeyboardEvent): boolean {
    if (!this.left) return false;
    if (e.timeStamp < this.left.stamp) return true;
    this.left = undefined;
    return false;
  }

  onKey(e: KeyboardEvent): void {
    this.seen += 1;
    this.lastKeyAt = this.now();
    if (this.count) {
      clearTimeout(this.recount);
      this.recount = setTimeout(() => this.calibrate(), this.timings.recountMs);
    }
    const from = this.left?.from;
    const editor = this.left?.editor;
    const before = this.typedBeforeClick(e);
    this.lastTypedInField = before || editable(document.activeElement);
    if (!before) return;
    // Typed before the click that moved the focus: the key belongs to the field
    // or editor that had the focus then, never to what the click focused (a
    // space or Return there would press the button clicked).
    if (from && from.isConnected && from !== document.activeElement) {
      if (!printable(e)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      const end = from.value.length;
      from.setRangeText(e.key, from.selectionStart ?? end, from.selectionEnd ?? end, "end");
      from.dispatchEvent(new InputEvent("input", { bubbles: true, data: e.key, inputType: "insertText" }));
      return;
    }
    if (!editor || !editor.el.isConnected || editor.el.contains(document.activeElement)) return;
    if (!printable(e) && e.key !== "Enter") return;
    e.preventDefault();
    e.stopImmediatePropagation();
    // A Return typed then is left out rather than pressing the clicked button.
    if (e.key === "Enter") return;
    insertAtCaret(editor.caret, e.key);
    editor.el.dispatchEvent(new InputEvent("input", { bubbles: true, data: e.key, inputType: "insertText" }));
  }

  // Whether a key is text typed into a field: one typed while a text field or
  // editor had the focus, also when it arrives after a click took it away.
  typedInField(): boolean {
    return editable(document.activeElement) || this.lastTypedInField;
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
        this.calibrate(1, true);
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
export const keyOrder = new KeyOrder(DEFAULT_TYPING_TIMINGS, pageNow, () => native.typedKeyCount());

// A click handler that runs once the keys typed before the click are in.
export function afterTypedKeys(action: () => void): () => void {
  return () => keyOrder.afterKeys(action);
}
