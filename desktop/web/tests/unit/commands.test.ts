import { test } from "node:test";
import assert from "node:assert/strict";
import { Commands, MENU_IDS } from "../../src/views/commands";
import { installStorage } from "./fake_storage";
import { reloadKeymap } from "../../src/shell/keymap";
import type { Shell } from "../../src/shell/shell";
import type { Views } from "../../src/views/views_store";

// Fakes that record every method called on them; page events are recorded too.
function bench(open = true, prefixMs = 900) {
  const calls: string[] = [];
  const target = new EventTarget();
  const g = globalThis as Record<string, unknown>;
  g.window = Object.assign(target, {
    dispatchEvent: (e: Event) => {
      calls.push(`event ${e.type}${(e as CustomEvent).detail ? " " + String((e as CustomEvent).detail) : ""}`);
      return true;
    },
  });
  g.document = { activeElement: null, querySelector: () => null };
  g.CSS = { escape: (s: string) => s };
  g.innerWidth = 1200;
  g.innerHeight = 800;
  const recorder = <T extends object>(name: string, base: T): T =>
    new Proxy(base, {
      get(t, p) {
        if (p in t) return (t as Record<string | symbol, unknown>)[p];
        return (...args: unknown[]) => {
          calls.push(`${name}.${String(p)}${typeof args[0] === "string" ? " " + args[0] : ""}`);
          return undefined;
        };
      },
    });
  const m = { id: "m1", accountId: "a", folderId: "a:INBOX", threadId: "t1", seen: true };
  const shell = recorder("shell", {
    state: { activeSummary: open ? m : undefined, activeId: open ? "m1" : undefined, page: { items: [m, { id: "m2" }] }, selection: new Set<string>(), folders: [], unreadOnly: false, settings: { threaded: true } },
  });
  const actions = recorder("actions", { targets: () => [m] });
  const views = recorder("views", { actions, state: { paletteOpen: false }, modalOpen: () => false });
  return { calls, commands: new Commands(shell as unknown as Shell, views as unknown as Views, () => false, prefixMs) };
}

test("every menu item reaches its action", () => {
  const expected: Record<string, string> = {
    settings: "views.openSettings",
    accounts: "views.openSettings",
    "add-account": "views.openWizard",
    "command-palette": "event mail:palette",
    compose: "views.composeNew",
    sync: "shell.sync",
    print: "event mail:reader-cmd print",
    "export-eml": "event mail:reader-cmd export-eml",
    "export-pdf": "event mail:reader-cmd export-pdf",
    "export-html": "event mail:reader-cmd export-html",
    find: "event mail:search",
    "view-unread": "shell.setUnreadOnly",
    "view-threaded": "shell.patchSettings",
    "toggle-theme": "shell.toggleTheme",
    "zoom-in": "shell.zoom in",
    "zoom-out": "shell.zoom out",
    "zoom-reset": "shell.zoom reset",
    "toggle-sidebar": "shell.toggleSidebar",
    "go-inbox": "shell.selectMailbox",
    "go-pinned": "shell.selectMailbox",
    "go-drafts": "shell.selectMailbox",
    "go-sent": "shell.selectMailbox",
    "go-archive": "shell.selectMailbox",
    "go-snoozed": "shell.selectMailbox",
    "go-spam": "shell.selectMailbox",
    "go-trash": "shell.selectMailbox",
    "archive-by-date": "event mail:archive-by-date",
    reply: "event mail:reader-cmd reply",
    "reply-all": "event mail:reader-cmd reply-all",
    forward: "event mail:reader-cmd forward",
    archive: "actions.archive",
    delete: "actions.remove",
    "mark-unread": "actions.setSeen",
    pin: "actions.pin",
    star: "actions.star",
    snooze: "views.openSnooze",
    "block-sender": "actions.block",
    "block-domain": "event mail:reader-cmd block-domain",
    "mark-spam": "event mail:reader-cmd spam",
    "move-to": "event mail:palette",
    shortcuts: "views.openHelp",
  };
  assert.equal(MENU_IDS.length, 41);
  assert.deepEqual([...MENU_IDS].sort(), Object.keys(expected).sort());
  for (const id of MENU_IDS) {
    const { calls, commands } = bench();
    commands.runMenu(id);
    assert.deepEqual(calls, [expected[id]], id);
  }
});

test("palette entries: reader commands go to the reader, the rest run as menu actions", () => {
  for (const [id, want] of [
    ["resend", "event mail:reader-cmd resend"],
    ["quick-reply", "event mail:reader-cmd quick-reply"],
    ["copy-markdown", "event mail:reader-cmd copy-markdown"],
    ["move:a:Projects", "event mail:reader-cmd move:a:Projects"],
    ["zoom-in", "shell.zoom in"],
    ["find", "event mail:search"],
  ]) {
    const { calls, commands } = bench();
    commands.runPalette(id);
    assert.deepEqual(calls, ["views.closePalette", want], id);
  }
});

test("every single key reaches its command; g then i selects the unified inbox", () => {
  installStorage();
  reloadKeymap();
  const key = (k: string, mods: Partial<KeyboardEvent> = {}) => ({ key: k, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, defaultPrevented: false, preventDefault() {}, ...mods }) as unknown as KeyboardEvent;
  const table: [string, string[]][] = [
    ["j", ["shell.openMessage"]],
    ["ArrowDown", ["shell.openMessage"]],
    ["e", ["actions.archive"]],
    ["#", ["actions.remove"]],
    ["Delete", ["actions.remove"]],
    ["!", ["actions.block"]],
    ["s", ["actions.star"]],
    ["p", ["actions.pin"]],
    ["u", ["actions.setSeen"]],
    ["h", ["views.openSnooze"]],
    ["r", ["event mail:reader-cmd reply"]],
    ["a", ["event mail:reader-cmd reply-all"]],
    ["f", ["event mail:reader-cmd forward"]],
    ["c", ["views.composeNew"]],
    ["/", ["event mail:search"]],
    ["?", ["views.openHelp"]],
    ["k", []], // the first item is open: it stays
    ["o", []], // a message is open already
    ["x", []],
  ];
  for (const [k, want] of table) {
    const { calls, commands } = bench();
    commands.onKey(key(k));
    assert.deepEqual(calls, want, k);
  }
  const { calls, commands } = bench();
  commands.onKey(key("g"));
  commands.onKey(key("i"));
  assert.deepEqual(calls, ["shell.selectMailbox"]);
  // Once the prefix has lapsed, "i" is an ordinary key (it is no action).
  const late = bench(true, -1);
  late.commands.onKey(key("g"));
  late.commands.onKey(key("i"));
  assert.deepEqual(late.calls, []);
  const b = bench();
  b.commands.onKey(key("ArrowDown", { shiftKey: true }));
  b.commands.onKey(key(",", { ctrlKey: true }));
  b.commands.onKey(key("=", { ctrlKey: true }));
  b.commands.onKey(key("L", { ctrlKey: true, shiftKey: true }));
  b.commands.onKey(key("e", { altKey: true }));
  assert.deepEqual(b.calls, ["views.openSettings", "shell.zoom in", "shell.toggleTheme"]);
  const none = bench(false);
  none.commands.onKey(key("o"));
  assert.deepEqual(none.calls, ["shell.openMessage"], "open: the first item when none is open");
});
