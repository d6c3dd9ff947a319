import { test } from "node:test";
import assert from "node:assert/strict";
import { PLATFORM } from "../../src/build_settings";
import { shortcutCaps, shortcutHint } from "../../src/shell/shortcut_hint";
import { paletteEntries } from "../../src/views/commands";
import { makeTranslate } from "../../src/i18n/i18n";
import type { Shell } from "../../src/shell/shell";

test("Linux writes shortcut hints as the menu bar's accelerators", () => {
  const rows: Array<[string, string]> = [
    ["⌘N", "Ctrl+N"],
    ["⌘R", "Ctrl+R"],
    ["⇧⌘L", "Shift+Ctrl+L"],
    ["⌘⇧L", "Shift+Ctrl+L"],
    ["⌥⌘S", "Ctrl+Alt+S"],
    ["⌘,", "Ctrl+,"],
    ["⌘+", "Ctrl++"],
    ["⌘↵", "Ctrl+Enter"],
    ["R", "R"],
    ["/", "/"],
  ];
  for (const [mac, linux] of rows) {
    assert.equal(shortcutHint(mac, "linux"), linux, mac);
    assert.equal(shortcutHint(mac, "macos"), mac, mac);
  }
  assert.deepEqual(shortcutCaps(["⌘", "⇧", "L"], "linux"), ["Shift", "Ctrl", "L"]);
  assert.deepEqual(shortcutCaps(["#", "Del"], "linux"), ["#", "Del"]);
  assert.deepEqual(shortcutCaps(["⌘", "↵"], "macos"), ["⌘", "↵"]);
});

test("the palette's hints carry no macOS key symbols in a Linux build", () => {
  const shell = { state: { activeSummary: undefined, folders: [] } } as unknown as Shell;
  const shown = paletteEntries(shell, makeTranslate("en")).map((e) => shortcutHint(e.keys));
  if (PLATFORM === "linux") {
    for (const hint of shown) assert.doesNotMatch(hint, /[⌘⇧⌥⌃]/, hint);
    assert.ok(shown.includes("Ctrl+N") && shown.includes("Ctrl+Alt+S"));
  }
});
