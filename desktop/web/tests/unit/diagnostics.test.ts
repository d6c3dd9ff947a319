import { test } from "node:test";
import assert from "node:assert/strict";
import { describeTarget } from "../../src/shell/diagnostics";

test("mouse traces describe the target by tag, class and rounded position", () => {
  const el = (tagName: string, cls: string | null) => ({ tagName, getAttribute: () => cls });
  const rows: Array<[unknown, string]> = [
    [el("BUTTON", "icon-btn"), "button.icon-btn @12,35"],
    [el("DIV", null), "div. @12,35"],
    [el("SPAN", "x".repeat(60)), `span.${"x".repeat(48)} @12,35`],
    [null, "?"],
    [{ nodeType: 3 }, "?"],
  ];
  for (const [target, want] of rows) assert.equal(describeTarget(target, 11.6, 34.5), want);
});
