import { test } from "node:test";
import assert from "node:assert/strict";
import { tipDelay, tipPosition } from "../../src/shell/tooltip";

test("tooltips sit 6 px above, or below near the top, and stay 6 px inside the window", () => {
  const rows: Array<[{ left: number; top: number; width: number; height: number }, object]> = [
    [{ left: 500, top: 300, width: 40, height: 20 }, { left: 470, top: 264, below: false }],
    [{ left: 500, top: 30, width: 40, height: 20 }, { left: 470, top: 56, below: true }],
    [{ left: 0, top: 300, width: 20, height: 20 }, { left: 6, top: 264, below: false }],
    [{ left: 990, top: 300, width: 20, height: 20 }, { left: 914, top: 264, below: false }],
  ];
  for (const [rect, want] of rows) assert.deepEqual(tipPosition(rect, 100, 30, 1020), want);
});

test("a tooltip shows after 150 ms, at once when one was visible less than 350 ms ago", () => {
  assert.equal(tipDelay(1000, undefined), 150);
  assert.equal(tipDelay(1000, 700), 0);
  assert.equal(tipDelay(1000, 650), 150);
});
