import { test } from "node:test";
import assert from "node:assert/strict";
import { openPopup } from "../../src/shell/popup";

test("opening a popup closes every other open one", () => {
  const page = new EventTarget();
  const closed: string[] = [];
  const disposeA = openPopup(() => closed.push("a"), page);
  openPopup(() => closed.push("b"), page);
  assert.deepEqual(closed, ["a"]);
  disposeA();
  openPopup(() => closed.push("c"), page);
  assert.deepEqual(closed, ["a", "b"]);
});
