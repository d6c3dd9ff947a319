import { test } from "node:test";
import assert from "node:assert/strict";
import { actionOf, assignKey, isCustomised, keyLabel, keysOf, normalizeKey, reloadKeymap, resetAllKeys, resetKey } from "../../src/shell/keymap";
import { installStorage } from "./fake_storage";

const fresh = (stored?: string) => {
  const data = installStorage();
  if (stored !== undefined) data.set("orvanta.keymap", stored);
  reloadKeymap();
  return data;
};

test("key names and labels", () => {
  for (const [key, norm, label] of [
    ["J", "j", "J"],
    ["Enter", "Enter", "Enter"],
    ["Delete", "Delete", "Del"],
    ["Backspace", "Backspace", "⌫"],
    [" ", " ", "Space"],
    ["ArrowUp", "ArrowUp", "↑"],
    ["ArrowLeft", "ArrowLeft", "←"],
    ["#", "#", "#"],
  ]) {
    assert.equal(normalizeKey(key), norm, key);
    assert.equal(keyLabel(norm), label, key);
  }
});

test("default keys: the first action in table order that holds the key", () => {
  fresh();
  for (const [key, action] of [["j", "next"], ["K", "prev"], ["Enter", "open"], ["o", "open"], ["#", "delete"], ["Delete", "delete"], ["!", "block"], ["/", "search"], ["?", "help"], ["x", undefined], ["g", undefined]]) {
    assert.equal(actionOf(key!), action, key);
  }
});

test("assigning keys: conflicts, reserved keys, defaults drop the entry, custom keys replace defaults", () => {
  const data = fresh();
  assert.deepEqual(assignKey("next", "k"), { ok: false, reason: "conflict", action: "prev" });
  for (const k of ["g", "Escape", "ArrowDown", "Tab"]) assert.deepEqual(assignKey("next", k), { ok: false, reason: "reserved" }, k);
  let events = 0;
  (globalThis as { window?: unknown }).window = { dispatchEvent: () => void events++ };
  assert.deepEqual(assignKey("next", "n"), { ok: true });
  assert.equal(actionOf("n"), "next");
  assert.equal(actionOf("j"), undefined, "a custom key replaces the defaults");
  assert.deepEqual(JSON.parse(data.get("orvanta.keymap")!), { next: "n" });
  assert.deepEqual(assignKey("next", "J"), { ok: true });
  assert.deepEqual(JSON.parse(data.get("orvanta.keymap")!), {}, "the default key again removes the entry");
  assert.deepEqual(assignKey("open", "Enter"), { ok: true });
  assert.ok(isCustomised("open"));
  assert.deepEqual(keysOf("open"), ["Enter"]);
  assert.equal(actionOf("o"), undefined, "o no longer opens");
  resetKey("open");
  assert.deepEqual(keysOf("open"), ["Enter", "o"]);
  assignKey("star", "x");
  resetAllKeys();
  assert.equal(data.get("orvanta.keymap"), "{}");
  assert.equal(actionOf("s"), "star");
  assert.equal(events, 6, "every change announces itself");
  delete (globalThis as { window?: unknown }).window;
});

test("a stored map is read once; unreadable or foreign entries read as empty", () => {
  fresh('{"star":"x","bogus":"y","pin":3}');
  assert.equal(actionOf("x"), "star");
  assert.equal(actionOf("y"), undefined);
  assert.equal(actionOf("p"), "pin");
  fresh("not json");
  assert.equal(actionOf("s"), "star");
  fresh("[1,2]");
  assert.equal(actionOf("j"), "next");
});
