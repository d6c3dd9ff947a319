import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { setTransport } from "../../src/bridge/bridge";
import { createStubTransport, type StubTransport } from "../../src/bridge/stub_transport";
import { readLayout, dragWidth, DEFAULT_LAYOUT } from "../../src/shell/layout";
import { DEFAULT_SETTINGS, effectiveTheme, zoomed, type Settings } from "../../src/shell/settings";
import { DEBOUNCE_MS, loadSettings, Shell } from "../../src/shell/shell";
import { readPinnedFirst, KEYS } from "../../src/shell/storage";
import { ToastStore } from "../../src/shell/toasts";
import { installStorage } from "./fake_storage";

const STORED: Settings = { ...DEFAULT_SETTINGS, theme: "dark", language: "ja", uiScale: "large" };

function backend(extra: Record<string, (args: unknown) => unknown> = {}): StubTransport {
  const stub = createStubTransport({
    get_settings: () => STORED,
    set_settings: (a) => (a as { settings: Settings }).settings,
    list_accounts: () => [{ id: "a1", email: "li@example.com", displayName: "Li", enabled: true }],
    list_folders: () => [
      { id: "a1:INBOX", accountId: "a1", role: "inbox", unread: 3 },
      { id: "a1:Sent", accountId: "a1", role: "sent", unread: 1 },
    ],
    list_messages: () => ({ items: [], total: 0 }),
    list_outbox: () => [],
    ...extra,
  });
  setTransport(stub);
  return stub;
}

const flush = () => new Promise((r) => setImmediate(r));

test("boot takes the stored settings", async () => {
  backend();
  assert.deepEqual(await loadSettings(), STORED);
});

test("boot falls back to the defaults when get_settings fails", async () => {
  backend({
    get_settings: () => {
      throw "本地数据库错误：locked";
    },
  });
  const s = await loadSettings();
  assert.deepEqual(s, DEFAULT_SETTINGS);
  assert.equal(s.language, "zh");
  assert.equal(s.theme, "system");
  assert.equal(s.uiScale, "standard");
});

test("a settings change is kept and saved whole", async () => {
  installStorage();
  const stub = backend();
  const shell = new Shell({ ...DEFAULT_SETTINGS });
  await shell.patchSettings({ theme: "dark" });
  assert.equal(shell.state.settings.theme, "dark");
  const saves = stub.calls.filter((c) => c.name === "set_settings");
  assert.deepEqual(saves, [{ name: "set_settings", args: { settings: { ...DEFAULT_SETTINGS, theme: "dark" } } }]);
  assert.equal(shell.toasts.toasts.length, 0);
});

test("a failed set_settings shows one error toast and keeps the new value", async () => {
  installStorage();
  backend({
    set_settings: () => {
      throw "本地数据库错误：disk full";
    },
  });
  const shell = new Shell({ ...DEFAULT_SETTINGS });
  await shell.patchSettings({ language: "en" });
  await shell.patchSettings({ notifications: false });
  await shell.patchSettings({ notifications: true });
  assert.equal(shell.state.settings.language, "en");
  assert.deepEqual(
    shell.toasts.toasts.map((t) => [t.kind, t.message]),
    [["error", "Action failed: 本地数据库错误：disk full"]],
  );
});

test("zoom moves along small, standard, large and saves only on a change", async () => {
  assert.deepEqual(
    (["small", "standard", "large"] as const).map((s) => [zoomed(s, "in"), zoomed(s, "out"), zoomed(s, "reset")]),
    [
      ["standard", "small", "standard"],
      ["large", "small", "standard"],
      ["large", "standard", "standard"],
    ],
  );
  installStorage();
  const stub = backend();
  const shell = new Shell({ ...DEFAULT_SETTINGS, uiScale: "large" });
  await shell.zoom("in");
  assert.equal(stub.calls.filter((c) => c.name === "set_settings").length, 0);
  await shell.zoom("out");
  assert.equal(shell.state.settings.uiScale, "standard");
  assert.equal(stub.calls.filter((c) => c.name === "set_settings").length, 1);
});

test("theme: system follows the query; toggling stores the explicit opposite", async () => {
  const rows: Array<[Settings["theme"], boolean, string]> = [
    ["system", true, "dark"],
    ["system", false, "light"],
    ["dark", false, "dark"],
    ["light", true, "light"],
  ];
  for (const [theme, sys, want] of rows) assert.equal(effectiveTheme(theme, sys), want);
  installStorage();
  backend();
  const shell = new Shell({ ...DEFAULT_SETTINGS, theme: "system" });
  await shell.toggleTheme(true);
  assert.equal(shell.state.settings.theme, "light");
  await shell.toggleTheme(true);
  assert.equal(shell.state.settings.theme, "dark");
});

test("toasts: same shape replaces, at most three, sticky when the duration is 0", () => {
  const store = new ToastStore();
  store.push("已归档 3 封", "success", undefined, 0);
  store.push("已归档 12 封", "success", undefined, 0);
  assert.deepEqual(store.toasts.map((t) => t.message), ["已归档 12 封"]);
  store.push("b", "info", undefined, 0);
  store.push("c", undefined, undefined, 0);
  store.push("d", "error", undefined, 0);
  assert.deepEqual(store.toasts.map((t) => t.message), ["b", "c", "d"]);
  assert.deepEqual(store.toasts.map((t) => t.id), [3, 4, 5]);
  assert.equal(store.toasts[1].kind, "info");
  assert.ok(store.toasts.every((t) => t.sticky));
  let ran = 0;
  const id = store.push("with action", "info", { label: "all", run: () => ran++ }, 0);
  store.runAction(id);
  assert.equal(ran, 1);
  assert.ok(!store.toasts.some((t) => t.id === id));
});

test("toasts leave after their duration, 4200 ms by default", () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    const store = new ToastStore();
    store.push("short", "info", undefined, 1000);
    store.push("default");
    mock.timers.tick(1000);
    assert.deepEqual(store.toasts.map((t) => t.message), ["default"]);
    mock.timers.tick(3199);
    assert.equal(store.toasts.length, 1);
    mock.timers.tick(1);
    assert.equal(store.toasts.length, 0);
  } finally {
    mock.timers.reset();
  }
});

test("layout: stored widths used only when both are numbers; storage failures give defaults", () => {
  const data = installStorage();
  const rows: Array<[string | null, object]> = [
    [null, DEFAULT_LAYOUT],
    ['{"sb":"200","ls":400}', DEFAULT_LAYOUT],
    ["not json", DEFAULT_LAYOUT],
    ['{"sb":200,"ls":400}', { sb: 200, ls: 400, sbHidden: false }],
    ['{"sb":200,"ls":400,"sbHidden":true}', { sb: 200, ls: 400, sbHidden: true }],
  ];
  for (const [stored, want] of rows) {
    data.clear();
    if (stored !== null) data.set(KEYS.layout, stored);
    assert.deepEqual(readLayout(), want, String(stored));
  }
  installStorage(true);
  assert.deepEqual(readLayout(), DEFAULT_LAYOUT);
  assert.equal(readPinnedFirst(), true);
});

test("pinnedFirst reads as on for every value except 0", () => {
  const data = installStorage();
  for (const [v, want] of [["0", false], ["1", true], ["yes", true]] as const) {
    data.set(KEYS.pinnedFirst, v);
    assert.equal(readPinnedFirst(), want);
  }
});

test("divider widths are clamped to their ranges", () => {
  const rows: Array<["sb" | "ls", number, number]> = [
    ["sb", -500, 180],
    ["sb", 500, 340],
    ["sb", 20, 260],
    ["ls", -500, 280],
    ["ls", 900, 640],
  ];
  for (const [which, dx, want] of rows) assert.equal(dragWidth(which, which === "sb" ? 240 : 360, 100, 100 + dx), want);
});

test("three mail://changed events 50 ms apart cause one refresh, 120 ms after the last", async () => {
  installStorage();
  const stub = backend();
  const shell = new Shell({ ...DEFAULT_SETTINGS });
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    shell.start(() => false);
    mock.timers.tick(0);
    await flush();
    const before = stub.calls.length;
    for (let i = 0; i < 3; i++) {
      stub.emit("mail://changed");
      mock.timers.tick(50);
    }
    assert.equal(stub.calls.length, before);
    mock.timers.tick(DEBOUNCE_MS - 50 - 1);
    assert.equal(stub.calls.length, before);
    mock.timers.tick(1);
    await flush();
    const names = stub.calls.slice(before).map((c) => c.name).sort();
    assert.deepEqual(names, ["list_folders", "list_messages", "list_messages", "list_messages", "list_outbox"]);
    assert.equal(shell.state.readerReload, 1);
  } finally {
    shell.stop();
    mock.timers.reset();
  }
});

test("new mail: a toast only while notifications are on, a reload either way", async () => {
  installStorage();
  for (const notifications of [true, false]) {
    const stub = backend();
    const shell = new Shell({ ...DEFAULT_SETTINGS, notifications, language: "en" });
    mock.timers.enable({ apis: ["setTimeout"] });
    try {
      shell.start(() => false);
      await flush();
      stub.emit("mail://new-mail", { accountId: "a1", count: 2 });
      const before = stub.calls.length;
      mock.timers.tick(DEBOUNCE_MS);
      await flush();
      assert.ok(stub.calls.slice(before).some((c) => c.name === "list_messages"));
      const toasts = shell.toasts.toasts.map((t) => t.message);
      assert.deepEqual(toasts, notifications ? ["2 new messages in Li"] : []);
    } finally {
      shell.stop();
      mock.timers.reset();
    }
  }
});

test("op-failed and blocked events show their toasts", async () => {
  installStorage();
  const stub = backend();
  const shell = new Shell({ ...DEFAULT_SETTINGS });
  shell.start(() => false);
  try {
    stub.emit("mail://op-failed", { message: "网络错误" });
    stub.emit("mail://blocked", { count: 4 });
    assert.deepEqual(
      shell.toasts.toasts.map((t) => [t.kind, t.message]),
      [
        ["error", "操作失败：网络错误"],
        ["info", "已屏蔽 4 封邮件"],
      ],
    );
  } finally {
    shell.stop();
  }
});

test("list reload sends the query, keeps the count, and drops answers of an older generation", async () => {
  installStorage();
  const pending: Array<(v: unknown) => void> = [];
  const stub = backend({
    list_messages: () => new Promise((resolve) => pending.push(resolve)),
  });
  const shell = new Shell({ ...DEFAULT_SETTINGS });
  const first = shell.reloadList();
  const second = shell.reloadList();
  assert.deepEqual(stub.calls[0].args, {
    query: { mailbox: { kind: "role", role: "inbox" }, offset: 0, limit: 50, threaded: true },
  });
  assert.deepEqual(stub.calls[1].args, {
    query: { mailbox: { kind: "role", role: "inbox" }, offset: 0, limit: 1, threaded: false },
  });
  pending[2]({ items: [{ id: "new" }], total: 1 });
  pending[3]({ items: [{ id: "new" }], total: 7 });
  await second;
  pending[0]({ items: [{ id: "old" }], total: 1 });
  pending[1]({ items: [], total: 9 });
  await first;
  assert.deepEqual(shell.state.page, { items: [{ id: "new" }], total: 1, loaded: true });
  assert.equal(shell.state.messageCount, 7);
});

test("a failed list load keeps the items and shows loadFailed", async () => {
  installStorage();
  backend({
    list_messages: () => {
      throw "本地数据库错误：x";
    },
  });
  const shell = new Shell({ ...DEFAULT_SETTINGS });
  await shell.reloadList();
  assert.equal(shell.state.page.loaded, true);
  assert.deepEqual(shell.toasts.toasts.map((t) => t.message), ["加载失败：本地数据库错误：x"]);
});

test("search queries everything, trimmed, with the search account", () => {
  installStorage();
  backend();
  const shell = new Shell({ ...DEFAULT_SETTINGS, threaded: false });
  shell.state = { ...shell.state, search: "  invoice ", searchAccount: "a1", unreadOnly: true };
  assert.deepEqual(shell.listQuery(0, 50), {
    mailbox: { kind: "everything", accountId: "a1" },
    search: "invoice",
    unreadOnly: true,
    offset: 0,
    limit: 50,
    threaded: false,
  });
});

test("counts: unread of enabled inboxes, snoozed total, unsent outbox; dock badge cleared with null", async () => {
  installStorage();
  const stub = createStubTransport(
    {
      list_folders: () => [
        { id: "a1:INBOX", accountId: "a1", role: "inbox", unread: 0 },
        { id: "a2:INBOX", accountId: "a2", role: "inbox", unread: 5 },
      ],
      list_messages: () => ({ items: [], total: 6 }),
      list_outbox: () => [
        { id: "o1", status: "queued", sendAt: Date.now() + 3_600_000 },
        { id: "o2", status: "sent", sendAt: 0 },
      ],
      frontend_log: () => null,
      set_dock_badge: () => null,
    },
    true,
  );
  setTransport(stub);
  const shell = new Shell({ ...DEFAULT_SETTINGS });
  shell.state = { ...shell.state, accounts: [
    { id: "a1", email: "a@x", enabled: true },
    { id: "a2", email: "b@x", enabled: false },
  ] };
  await shell.refreshCounts();
  assert.equal(shell.unreadCount(), 0);
  assert.equal(shell.state.snoozedCount, 6);
  assert.deepEqual(shell.state.outbox.map((o) => o.id), ["o1"]);
  assert.equal(shell.scheduledCount(), 1);
  const badge = stub.calls.filter((c) => c.name === "set_dock_badge");
  assert.deepEqual(badge, [{ name: "set_dock_badge", args: { count: null } }]);
  assert.ok(stub.calls.some((c) => c.name === "frontend_log" && (c.args as { message: string }).message === "角标：未读 0"));
});

test("loading more appends new ids, takes the total, and drops answers of an older reload", async () => {
  installStorage();
  let answer: unknown = { items: [{ id: "b" }, { id: "c" }], total: 9 };
  const stub = backend({ list_messages: () => answer });
  const shell = new Shell({ ...DEFAULT_SETTINGS });
  shell.state = { ...shell.state, page: { items: [{ id: "a" }, { id: "b" }], total: 5, loaded: true } };
  await shell.loadMore();
  assert.deepEqual(shell.state.page.items.map((m) => m.id), ["a", "b", "c"]);
  assert.equal(shell.state.page.total, 9);
  assert.equal((stub.calls.at(-1)!.args as { query: { offset: number; limit: number } }).query.offset, 2);
  assert.equal(shell.state.loadingMore, false);
  // All loaded: nothing is asked.
  shell.state = { ...shell.state, page: { items: [{ id: "a" }], total: 1, loaded: true } };
  const before = stub.calls.length;
  await shell.loadMore();
  assert.equal(stub.calls.length, before);
  // A reload started meanwhile wins.
  let release: (v: unknown) => void = () => undefined;
  answer = new Promise((r) => (release = r));
  shell.state = { ...shell.state, page: { items: [{ id: "a" }], total: 3, loaded: true } };
  const pending = shell.loadMore();
  shell.state = { ...shell.state, generation: shell.state.generation + 1 };
  release({ items: [{ id: "z" }], total: 3 });
  await pending;
  assert.deepEqual(shell.state.page.items.map((m) => m.id), ["a"]);
});

test("the menu state follows the open message; its failures are ignored", async () => {
  installStorage();
  const stub = backend({
    set_menu_state: () => {
      throw "no menu";
    },
  });
  const shell = new Shell({ ...DEFAULT_SETTINGS });
  shell.state = { ...shell.state, activeId: "m1" };
  shell.setSearch("");
  shell.selectMailbox({ kind: "flagged" });
  await flush();
  assert.deepEqual(
    stub.calls.filter((c) => c.name === "set_menu_state").map((c) => c.args),
    [{ hasMessage: true }, { hasMessage: false }],
  );
  assert.equal(shell.toasts.toasts.length, 0);
  shell.stop();
});
