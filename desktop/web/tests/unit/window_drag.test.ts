import { test } from "node:test";
import assert from "node:assert/strict";
import { setTransport } from "../../src/bridge/bridge";
import { createStubTransport } from "../../src/bridge/stub_transport";
import { installWindowDrag, START_DRAGGING, startsDrag } from "../../src/shell/window_drag";

// A stand-in for an element: a tag, attributes, a tab index and whether it is editable.
function el(tagName: string, attrs: Record<string, string> = {}, tabIndex = -1, editable = false) {
  return {
    tagName,
    tabIndex,
    isContentEditable: editable,
    getAttribute: (n: string) => (n in attrs ? attrs[n] : null),
    hasAttribute: (n: string) => n in attrs,
  };
}

test("a drag starts only from a drag region, never through an interactive element", () => {
  const strip = el("DIV", { "data-drag-region": "" });
  const deep = el("DIV", { "data-drag-region": "deep" });
  const off = el("DIV", { "data-drag-region": "false" });
  const span = el("SPAN");
  const rows: Array<[string, unknown[], unknown, boolean]> = [
    ["the strip itself", [strip, el("BODY")], strip, true],
    ["a plain child of the strip", [span, strip], span, false],
    ["a plain child of a deep region", [span, deep], span, true],
    ["a region marked false", [off], off, false],
    ["a button in a deep region", [el("BUTTON"), deep], null, false],
    ["a link", [el("A"), deep], null, false],
    ["an input", [el("INPUT"), deep], null, false],
    ["a label", [el("LABEL"), deep], null, false],
    ["an editable element", [el("DIV", {}, -1, true), deep], null, false],
    ["a focusable element", [el("DIV", {}, 0), deep], null, false],
    ["an element with a button role", [el("DIV", { role: "button" }), deep], null, false],
    ["an element with an unrelated role", [el("DIV", { role: "group" }), deep], null, true],
    ["no region on the path", [span, el("BODY")], span, false],
    ["non-elements on the path are passed over", [{ nodeType: 3 }, deep, {}], null, true],
  ];
  for (const [name, path, target, want] of rows) assert.equal(startsDrag(path, target), want, name);
});

test("a primary single click on a region asks the window to move and stops the event", () => {
  const stub = createStubTransport({ [START_DRAGGING]: () => null });
  setTransport(stub);
  let handler: ((e: MouseEvent) => void) | undefined;
  const doc = {
    addEventListener: (_: string, h: (e: MouseEvent) => void) => (handler = h),
    removeEventListener: () => (handler = undefined),
  } as unknown as Document;
  const off = installWindowDrag(doc);
  const strip = el("DIV", { "data-drag-region": "" });
  const press = (button: number, detail: number) => {
    const seen = { prevented: false, stopped: false };
    handler!({
      button,
      detail,
      target: strip,
      composedPath: () => [strip],
      preventDefault: () => (seen.prevented = true),
      stopPropagation: () => (seen.stopped = true),
    } as unknown as MouseEvent);
    return seen;
  };
  assert.deepEqual(press(0, 1), { prevented: true, stopped: true });
  assert.deepEqual(press(0, 2), { prevented: false, stopped: false }, "a double click");
  assert.deepEqual(press(2, 1), { prevented: false, stopped: false }, "the secondary button");
  assert.deepEqual(
    stub.calls.map((c) => c.name),
    [START_DRAGGING],
  );
  off();
  assert.equal(handler, undefined);
});
