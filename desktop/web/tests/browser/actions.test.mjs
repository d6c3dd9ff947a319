// Browser test of the keyboard map, the command palette, the native menu's actions,
// the message actions (their optimistic change, their reverse and a refused command
// rolling back), the locked-down body frame with a hostile message, export, the
// shortcuts tab and the reader's draft pane, against the stub backend's canned mail.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { loadSource, startServer } from "../serve.mjs";
import { clickThenType, focusWithin, launchChromium, listIdle, recordedCalls, startRemoteHost, throttle, toastWaiter, until, violationsArrived, waitForCalls } from "./bench_page.mjs";

const dist = process.env.ORVANTA_WEB_DIST_TEST;
const shots = process.env.ORVANTA_WEB_SHOTS ?? join(tmpdir(), "orvanta-web-shots");

let server;
let remote;
let remoteHits = [];
let context;
let page;
// Waits for the next toast of a kind with a text (toasts in the order they came).
const toast = toastWaiter(() => page);
let profile;
let zh;
const violations = [];
// Every console line of the page, in order.
const consoleLines = [];
let seen = 0;

const post = (path, body) => fetch(server.url + path, { method: "POST", body: JSON.stringify(body), headers: { "content-type": "application/json" } });
const state = (patch) => post("/__bench/state", patch);
const emit = (event, payload = null) => post("/__bench/emit", { event, payload });
async function mark() {
  seen = (await (await fetch(server.url + "/__bench/calls")).json()).length;
}
const calls = (name) => recordedCalls(server.url, name, seen);
const waitCall = (name, count = 1) => waitForCalls(server.url, name, count, seen);
const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });
const rowIds = () => page.locator(".msg-row").evaluateAll((els) => els.map((e) => e.dataset.id));
const activeId = () => page.evaluate(() => document.querySelector(".msg-row.active")?.dataset.id ?? null);
async function openRow(id) {
  // Rows move while the list reloads: the press waits until no reload is under way.
  await listIdle(page);
  await page.click(`.msg-row[data-id="${id}"] .row-main`);
  await page.waitForSelector(`.msg-row.active[data-id="${id}"]`);
  await page.waitForSelector(".reader .card.open");
  // Keys go to the page, not to a field.
  await page.evaluate(() => document.activeElement?.blur());
}
async function inbox() {
  await page.click('[data-key="role:inbox:*"]');
  await page.waitForFunction((t) => document.querySelector(".list h1")?.textContent === t && document.querySelectorAll(".msg-row").length > 5, zh.unified);
}
async function setTheme(theme) {
  await page.evaluate((t) => window.orvantaBench.patchSettings({ theme: t }), theme);
  await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
}

before(async () => {
  assert.ok(dist, "ORVANTA_WEB_DIST_TEST must name the test build");
  mkdirSync(shots, { recursive: true });
  zh = (await loadSource("src/i18n/i18n.ts")).dictionaries.zh;
  profile = mkdtempSync(join(tmpdir(), "orvanta-chromium-"));
  remote = await startRemoteHost(profile);
  remoteHits = remote.hits;
  server = await startServer(dist, 0, { mail: true });
  const far = remote.url;
  const hostile =
    `<p>Quarterly <b>offer</b> inside.</p>` +
    `<script>parent.__pwned = "script"; fetch("${far}/script")</script>` +
    `<img id="img" alt="pic" src="${far}/blocked.png" onerror="parent.__pwned='onerror'">` +
    `<svg onload="parent.__pwned='svg'"></svg>` +
    `<div style="background:url(${far}/bg.png)">bg</div>` +
    `<link rel="stylesheet" href="${far}/style.css">` +
    `<form action="${far}/form" method="post"><input name="a" value="1"><button id="sub" type="submit">Go</button></form>` +
    `<a id="top" href="${far}/nav" target="_top">top</a> <a id="js" href="javascript:parent.__pwned='js'">js</a>` +
    `<iframe src="${far}/frame"></iframe><meta http-equiv="refresh" content="0;url=${far}/refresh">`;
  const now = Date.now();
  await post("/__bench/mail", {
    add: [
      { id: "hostile-1", accountId: "acc-1", folderId: "acc-1:INBOX", threadId: "t-hostile", subject: "Special offer: act now", from: { name: "Promo", email: "promo@spam.example" }, to: [{ email: "lin.wei@example.com" }], date: now - 60_000, snippet: "Quarterly offer", html: hostile, text: "Quarterly offer inside.", hasRemoteImages: true },
      { id: "remote-2", accountId: "acc-1", folderId: "acc-1:INBOX", threadId: "t-remote-2", subject: "Newsletter with pictures", from: { name: "News", email: "news@news.test" }, to: [{ email: "lin.wei@example.com" }], date: now - 90_000, snippet: "pictures", html: `<p>Pictures</p><img alt="pic" src="${far}/always.png">` },
      { id: "draft-9", accountId: "acc-1", folderId: "acc-1:Drafts", threadId: "t-draft-9", subject: "Plan for Monday", from: { name: "Lin Wei", email: "lin.wei@example.com" }, to: [{ name: "Alice Chen", email: "alice@acme.test" }], date: now - 120_000, snippet: "first thoughts", html: "<p>first thoughts</p>", text: "first thoughts", messageIdHeader: "<d-9@orvanta.draft>" },
    ],
  });
  await state({ answers: { load_remote_images: `<p>Quarterly <b>offer</b> inside.</p><img id="img" alt="pic" src="${far}/allowed.png">` } });
  // The remote host's certificate is its own: Chromium accepts it here only.
  context = await launchChromium(profile, { viewport: { width: 1360, height: 820 }, args: ["--ignore-certificate-errors"] });
  page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(15_000);
  page.on("pageerror", (e) => violations.push(String(e)));
  page.on("console", (m) => consoleLines.push(m.text()));
  await page.goto(server.url + "/");
  await page.waitForSelector(".msg-row");
});

after(async () => {
  await context?.close();
  await server?.close();
  await remote?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

test("hostile mail: no script runs and nothing loads until images are allowed", async () => {
  await inbox();
  await mark();
  await openRow("hostile-1");
  const frame = page.frameLocator('iframe[title="mail-body"]');
  await frame.locator("b").waitFor();
  const attrs = await page.$eval('iframe[title="mail-body"]', (f) => ({
    sandbox: f.getAttribute("sandbox"),
    first: f.contentDocument.head.firstElementChild.outerHTML,
  }));
  assert.equal(attrs.sandbox, "allow-same-origin", "no scripts, forms, popups or top navigation");
  assert.match(attrs.first, /Content-Security-Policy/);
  assert.match(attrs.first, /script-src 'none'/);
  assert.doesNotMatch(attrs.first, /https?:[; ]/, "no remote images while blocked");
  // The form, the top-window link and the script link lead nowhere.
  await frame.locator("#sub").click();
  await frame.locator("#js").click();
  await frame.locator("#top").click();
  const opened = await waitCall("plugin:opener|open_url");
  assert.equal(opened.length, 1, "only the http link goes to the opener");
  assert.match(opened[0].args.url, /\/nav$/);
  // Every refusal the clicks caused has been reported: the form was refused.
  await violationsArrived(page, consoleLines);
  assert.ok(consoleLines.some((l) => l.startsWith(`Blocked form submission to '${remote.url}/form'`)), consoleLines.join("\n"));
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  assert.deepEqual(remoteHits, [], "no request left the page while images are blocked");
  assert.equal(new URL(page.url()).origin, server.url);
  assert.ok(violations.every((v) => !/pwned/.test(v)), violations.join("\n"));
  await shot("actions-hostile-light");
  // Allowing images loads them (and only them).
  await page.click(`.remote-bar .link-btn:has-text("${zh.showImages}")`);
  await page.waitForSelector(".remote-bar", { state: "detached" });
  await until("the allowed picture", () => remoteHits.length > 0);
  assert.deepEqual(remoteHits, ["/allowed.png"]);
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  // With the "always" setting the native side leaves the images in: the frame lets them load.
  await page.evaluate(() => window.orvantaBench.patchSettings({ loadRemoteImages: "always" }));
  await openRow("remote-2");
  await until("the picture of the 'always' setting", () => remoteHits.includes("/always.png"));
  assert.ok(remoteHits.includes("/always.png"), remoteHits.join());
  await page.evaluate(() => window.orvantaBench.patchSettings({ loadRemoteImages: "ask" }));
  await openRow("hostile-1");
  await setTheme("dark");
  await shot("actions-hostile-dark");
  await setTheme("light");
});

test("shortcuts: each key reaches its command", async () => {
  await inbox();
  const ids = await rowIds();
  await openRow(ids[2]);
  await page.keyboard.press("j");
  await page.waitForFunction((id) => document.querySelector(".msg-row.active")?.dataset.id === id, ids[3]);
  await page.keyboard.press("k");
  await page.waitForFunction((id) => document.querySelector(".msg-row.active")?.dataset.id === id, ids[2]);
  await page.keyboard.press("ArrowDown");
  await page.waitForFunction((id) => document.querySelector(".msg-row.active")?.dataset.id === id, ids[3]);
  await page.keyboard.press("Shift+ArrowDown");
  await settle();
  assert.equal(await activeId(), ids[3], "Shift with ArrowDown does not move");
  // Message commands on the open message.
  const table = [
    ["s", "set_flagged"],
    ["p", "set_pinned"],
    ["u", "set_seen"],
  ];
  for (const [key, command] of table) {
    await mark();
    await page.keyboard.press(key);
    const [c] = await waitCall(command);
    assert.ok(c.args.messageIds.includes(ids[3]), `${key} acts on the open message`);
  }
  // Dialogs and panes.
  const opens = [
    ["h", ".snooze-picker"],
    ["!", ".block-dialog"],
    ["?", ".shortcuts-help"],
    ["c", ".compose"],
    ["r", ".quick-reply"],
  ];
  for (const [key, selector] of opens) {
    await page.keyboard.press(key);
    await page.waitForSelector(selector);
    if (selector === ".quick-reply") {
      await focusWithin(page, selector);
      await page.keyboard.press("Escape");
    } else if (selector === ".compose") {
      await page.click(".cw-close");
    } else if (selector === ".block-dialog") {
      await page.locator(".block-overlay").click({ position: { x: 5, y: 5 } });
    } else {
      await page.keyboard.press("Escape");
    }
    await page.waitForSelector(selector, { state: "detached" });
    await page.evaluate(() => document.activeElement?.blur());
  }
  // "/" opens the search; typing "e" there types it; Escape leaves the field.
  await mark();
  await page.keyboard.press("/");
  await page.waitForFunction(() => document.activeElement?.closest(".search-box"));
  await page.keyboard.type("e");
  assert.equal(await page.inputValue(".search-box input"), "e");
  assert.equal((await calls("archive")).length, 0);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.activeElement?.closest(".search-box"));
  await page.evaluate(() => window.orvantaBench.views.shell.setSearch(""));
  await page.evaluate(() => document.activeElement?.blur());
  // g then i selects the unified inbox and keeps the open message.
  await page.click('[data-key="role:inbox:acc-2"]');
  await page.waitForFunction(() => document.querySelector(".subtitle")?.textContent.startsWith("mika@example.org"));
  const id2 = (await rowIds())[1];
  await openRow(id2);
  await page.keyboard.press("g");
  await page.keyboard.press("i");
  await page.waitForFunction(() => !document.querySelector(".subtitle")?.textContent.startsWith("mika@example.org"));
  assert.ok(await page.locator(".reader .card.open").count(), "the open message stays open");
  // Escape clears a selection; e archives the selection.
  await inbox();
  const all = await rowIds();
  await page.click(`.msg-row[data-id="${all[4]}"] .check`);
  await page.click(`.msg-row[data-id="${all[5]}"] .check`);
  await page.waitForSelector(".batch-bar");
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("Escape");
  await page.waitForSelector(".batch-bar", { state: "detached" });
  await page.click(`.msg-row[data-id="${all[4]}"] .check`);
  await page.evaluate(() => document.activeElement?.blur());
  await mark();
  await page.keyboard.press("e");
  const [arch] = await waitCall("archive");
  assert.deepEqual(arch.args.messageIds, [all[4]]);
  await page.waitForSelector(`.msg-row[data-id="${all[4]}"]`, { state: "detached" });
  // # and Delete trash the open message and open the next one.
  const now = await rowIds();
  await openRow(now[6]);
  await mark();
  await page.keyboard.press("#");
  assert.deepEqual((await waitCall("trash"))[0].args.messageIds, [now[6]]);
  await page.waitForFunction((id) => document.querySelector(".msg-row.active")?.dataset.id === id, now[7]);
  await mark();
  await page.keyboard.press("Delete");
  assert.deepEqual((await waitCall("trash"))[0].args.messageIds, [now[7]]);
});

test("palette: entries, matching, wrapping, and each entry reaching its command", async () => {
  await inbox();
  await page.evaluate(() => document.activeElement?.blur());
  // Without an open message only the entries that need none.
  await page.keyboard.press("Control+k");
  await page.waitForSelector(".palette");
  let ids = await page.locator(".cp-item").evaluateAll((els) => els.map((e) => e.dataset.id));
  assert.equal(ids[0], "compose");
  assert.ok(!ids.includes("archive") && !ids.some((i) => i.startsWith("move:")));
  await page.keyboard.press("ArrowUp");
  assert.equal(await page.locator(".cp-item.hi").getAttribute("data-id"), ids.at(-1), "ArrowUp on the first wraps to the last");
  await page.keyboard.type("zoom in");
  assert.deepEqual(await page.locator(".cp-item").evaluateAll((els) => els.map((e) => e.dataset.id)), ["zoom-in"]);
  await page.keyboard.press("Enter");
  await page.waitForSelector(".palette", { state: "detached" });
  await page.waitForFunction(() => document.documentElement.dataset.scale === "large");
  await page.evaluate(() => window.orvantaBench.patchSettings({ uiScale: "standard" }));
  await page.keyboard.press("Control+k");
  await page.keyboard.type("qqqqq");
  assert.equal(await page.locator(".cp-empty").innerText(), zh.cpEmpty);
  await page.keyboard.press("Escape");
  await page.waitForSelector(".palette", { state: "detached" });
  // With an open message: the message entries and one move entry per other folder.
  const rid = (await rowIds())[3];
  await openRow(rid);
  await page.keyboard.press("Control+k");
  await page.waitForSelector(".palette");
  ids = await page.locator(".cp-item").evaluateAll((els) => els.map((e) => e.dataset.id));
  assert.equal(ids[0], "reply");
  assert.ok(ids.includes("move:acc-1:Projects") && !ids.includes("move:acc-1:INBOX"));
  await shot("actions-palette-light");
  await setTheme("dark");
  await shot("actions-palette-dark");
  await setTheme("light");
  await page.keyboard.press("Escape");
  // Entries run their command (by pointer press).
  const run = async (id) => {
    await page.evaluate(() => document.activeElement?.blur());
    await page.evaluate(() => window.dispatchEvent(new Event("mail:palette")));
    await page.waitForSelector(".palette");
    await page.click(`.cp-item[data-id="${id}"]`);
    await page.waitForSelector(".palette", { state: "detached" });
  };
  const dialogs = [
    ["settings", ".settings-dialog"],
    ["shortcuts", ".shortcuts-help"],
    ["compose", ".compose"],
    ["add-account", ".wizard, .dialog"],
    ["block-domain", ".block-dialog"],
  ];
  for (const [id, selector] of dialogs) {
    await run(id);
    await page.waitForSelector(selector);
    if (id === "block-domain") await page.locator(".block-overlay").click({ position: { x: 5, y: 5 } });
    else await page.keyboard.press("Escape");
    await page.waitForSelector(selector, { state: "detached" });
  }
  await mark();
  await run("star");
  assert.deepEqual((await waitCall("set_flagged"))[0].args.messageIds, [rid]);
  await run("copy-link");
  await toast("", zh.rmCopied);
  await run("sync");
  await waitCall("sync_now");
  await run("move:acc-1:Projects");
  const [mv] = await waitCall("move_messages");
  assert.deepEqual(mv.args, { messageIds: [rid], folderId: "acc-1:Projects" });
});

test("menu: the native menu's items run their actions", async () => {
  await inbox();
  await emit("menu://go-sent");
  await page.waitForFunction((t) => document.querySelector(".list h1")?.textContent === t, zh.sent);
  await emit("menu://go-inbox");
  await page.waitForFunction((t) => document.querySelector(".list h1")?.textContent === t, zh.unified);
  await page.waitForSelector(".msg-row");
  await emit("menu://view-unread");
  await page.waitForFunction(() => [...document.querySelectorAll(".msg-row")].every((r) => r.querySelector(".unread-dot")));
  await emit("menu://view-unread");
  await emit("menu://shortcuts");
  await page.waitForSelector(".shortcuts-help");
  assert.equal(await page.locator(".sh-row").count(), 18, "every key action, then g i and Esc");
  await shot("actions-help-light");
  await setTheme("dark");
  await shot("actions-help-dark");
  await setTheme("light");
  await page.keyboard.press("Escape");
  await emit("menu://command-palette");
  await page.waitForSelector(".palette");
  await page.keyboard.press("Escape");
  const rid = (await rowIds())[2];
  await openRow(rid);
  await mark();
  await emit("menu://archive");
  assert.deepEqual((await waitCall("archive"))[0].args.messageIds, [rid]);
  await mark();
  await emit("menu://mark-spam");
  await waitCall("mark_spam");
});

test("actions: each one shows at once, can be reversed, and rolls back when refused", async () => {
  await inbox();
  const ids = await rowIds();
  const row = (id) => page.locator(`.msg-row[data-id="${id}"]`);
  // Star and unstar, pin and unpin, through the keys.
  const target = ids.find((_, i) => i > 2);
  await openRow(target);
  const starredBefore = await page.evaluate(() => window.orvantaBench.views.shell.state.activeSummary.flagged === true);
  await page.keyboard.press("s");
  await page.waitForFunction((v) => window.orvantaBench.views.shell.state.activeSummary.flagged === v, !starredBefore);
  await page.keyboard.press("s");
  await page.waitForFunction((v) => window.orvantaBench.views.shell.state.activeSummary.flagged === v, starredBefore);
  // Refused commands: the change shows, the error toast comes, the row is back.
  const refuse = async (command, run, check, shown = "服务器拒绝了操作") => {
    await state({ errors: { [command]: "服务器拒绝了操作" } });
    await mark();
    await run();
    await waitCall(command);
    await toast("", shown);
    await check();
    await state({ errors: {} });
  };
  const back = (id) => row(id).waitFor();
  const removal = [
    ["archive", () => page.keyboard.press("e")],
    ["trash", () => page.keyboard.press("#")],
    ["move_messages", () => page.evaluate(() => window.dispatchEvent(new CustomEvent("mail:reader-cmd", { detail: "move:acc-1:Projects" })))],
    ["mark_spam", () => page.evaluate(() => window.dispatchEvent(new CustomEvent("mail:reader-cmd", { detail: "spam" })))],
  ];
  for (const [command, run] of removal) {
    const id = (await rowIds())[4];
    await openRow(id);
    await refuse(command, run, () => back(id), zh.opFailed.replace("{e}", "服务器拒绝了操作"));
  }
  // Snooze refused: the row comes back.
  {
    const id = (await rowIds())[4];
    await openRow(id);
    await refuse(
      "snooze",
      async () => {
        await page.keyboard.press("h");
        await page.click('.snooze-picker .menu-item:not([data-id="custom"])');
      },
      () => back(id),
    );
  }
  // Star and pin refused: the mark goes back to what the server has.
  {
    const id = (await rowIds())[5];
    await openRow(id);
    const was = await page.evaluate(() => window.orvantaBench.views.shell.state.activeSummary.pinned === true);
    await refuse(
      "set_pinned",
      () => page.keyboard.press("p"),
      () => page.waitForFunction((v) => (window.orvantaBench.views.shell.state.page.items.find((m) => m.id === window.orvantaBench.views.shell.state.activeId)?.pinned === true) === v, was),
    );
    const star = await page.evaluate(() => window.orvantaBench.views.shell.state.activeSummary.flagged === true);
    await refuse(
      "set_flagged",
      () => page.keyboard.press("s"),
      () => page.waitForFunction((v) => (window.orvantaBench.views.shell.state.page.items.find((m) => m.id === window.orvantaBench.views.shell.state.activeId)?.flagged === true) === v, star),
    );
  }
  // Accepted: archive removes the row and opens the next; snooze, then unsnooze from
  // the Snoozed view; move to Projects, then back to the inbox from there.
  const list = await rowIds();
  await openRow(list[4]);
  await page.keyboard.press("e");
  await row(list[4]).waitFor({ state: "detached" });
  await page.waitForFunction((id) => document.querySelector(".msg-row.active")?.dataset.id === id, list[5]);
  await mark();
  await page.keyboard.press("h");
  await page.click('.snooze-picker .menu-item:not([data-id="custom"])');
  const [sz] = await waitCall("snooze");
  assert.deepEqual(sz.args.messageIds, [list[5]]);
  await row(list[5]).waitFor({ state: "detached" });
  await toast("", zh.snoozedToast);
  await page.click('[data-key="snoozed"]');
  await page.click(`.msg-row[data-id="${list[5]}"] .row-main`);
  await page.click(".snooze-tag");
  await waitCall("unsnooze");
  await inbox();
  await row(list[5]).waitFor();
  await openRow(list[5]);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("mail:reader-cmd", { detail: "move:acc-1:Projects" })));
  await row(list[5]).waitFor({ state: "detached" });
  await page.click(".more-toggle").catch(() => undefined);
  await page.click('[data-key="folder:acc-1:Projects"]');
  await openRow(list[5]);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("mail:reader-cmd", { detail: "move:acc-1:INBOX" })));
  await row(list[5]).waitFor({ state: "detached" });
  await inbox();
  await row(list[5]).waitFor();
});

test("export: to the chosen path, nothing when cancelled, the failure shown", async () => {
  await post("/__bench/mail", {
    add: [{ id: "export-1", accountId: "acc-1", folderId: "acc-1:INBOX", threadId: "t-export-1", subject: 'Report: Q3/Q4 "final"?', from: { email: "alice@acme.test" }, to: [{ email: "lin.wei@example.com" }], date: Date.now() - 30_000, snippet: "numbers", text: "numbers" }],
  });
  await emit("mail://changed");
  await inbox();
  await page.waitForSelector('.msg-row[data-id="export-1"]');
  await openRow("export-1");
  await state({ savePath: "/tmp/exports/offer.eml" });
  await mark();
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("mail:reader-cmd", { detail: "export-eml" })));
  const [dialog] = await waitCall("plugin:dialog|save");
  assert.equal(dialog.args.defaultPath, "Report Q3 Q4 final.eml");
  await toast("", zh.rmExported);
  const exports = await (await fetch(server.url + "/__bench/exports")).json();
  assert.deepEqual(exports.at(-1), { messageId: "export-1", format: "eml", destPath: "/tmp/exports/offer.eml" });
  // An attachment saved under the name the dialog proposed.
  await page.click('[data-key="role:inbox:*"]');
  await page.waitForSelector(".msg-row");
  await page.evaluate(() => window.orvantaBench.views.shell.openMessage({ id: "th-3", accountId: "acc-1", folderId: "acc-1:INBOX", threadId: "thread-budget", seen: true }));
  await page.waitForSelector(".att-save");
  await state({ savePath: "/tmp/exports/budget.xlsx" });
  await mark();
  await page.click(".att-save");
  assert.equal((await waitCall("plugin:dialog|save"))[0].args.defaultPath, "budget-2027.xlsx");
  assert.deepEqual((await waitCall("save_attachment"))[0].args, { messageId: "th-3", attachmentId: "att-1", destPath: "/tmp/exports/budget.xlsx" });
  await toast("", zh.attachmentSaved);
  await openRow("export-1");
  await state({ savePath: null });
  await mark();
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("mail:reader-cmd", { detail: "export-html" })));
  await waitCall("plugin:dialog|save");
  await settle();
  assert.equal((await calls("export_message")).length, 0);
  await state({ savePath: "/tmp/exports/offer.html", errors: { export_message: "磁盘已满" } });
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("mail:reader-cmd", { detail: "export-html" })));
  await toast("", `${zh.rmExportFailed}：磁盘已满`);
  await state({ errors: {} });
});

test("shortcuts tab: recording a key, refusals, reset", async () => {
  await page.evaluate(() => window.orvantaBench.views.openSettings());
  await page.click('.settings-tab[data-tab="shortcuts"]');
  // A key pressed at once after the click, on a slow computer, reaches the
  // recorder and not the page's shortcuts ("k" opens the previous message).
  await page.waitForSelector('.key-row[data-action="archive"] .key-caps');
  await throttle(page, 6);
  try {
    await clickThenType(page, '.key-row[data-action="archive"] .key-caps', "k");
    assert.equal(await page.locator('.key-row[data-action="archive"] .key-msg').innerText(), zh.keyConflict.replace("{k}", "K").replace("{a}", zh.shortcutPrevOne));
  } finally {
    await throttle(page, 1);
  }
  await page.keyboard.press("g");
  assert.equal(await page.locator('.key-row[data-action="archive"] .key-msg').innerText(), zh.keyReserved.replace("{k}", "G"));
  await page.keyboard.press("x");
  await page.waitForFunction(() => document.querySelector('.key-row[data-action="archive"] .key-caps').textContent === "X");
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("orvanta.keymap"))), { archive: "x" });
  await shot("actions-shortcuts-tab-light");
  await setTheme("dark");
  await shot("actions-shortcuts-tab-dark");
  await setTheme("light");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".settings-dialog", { state: "detached" });
  // The new key archives; e no longer does.
  await inbox();
  const id = (await rowIds())[3];
  await openRow(id);
  await mark();
  await page.keyboard.press("e");
  await settle();
  assert.equal((await calls("archive")).length, 0);
  await page.keyboard.press("x");
  assert.deepEqual((await waitCall("archive"))[0].args.messageIds, [id]);
  await page.evaluate(() => window.orvantaBench.views.openSettings());
  await page.click('.settings-tab[data-tab="shortcuts"]');
  await page.click(".key-reset");
  await page.waitForFunction(() => document.querySelector('.key-row[data-action="archive"] .key-caps').textContent === "E");
  await page.keyboard.press("Escape");
});

test("draft pane: a draft opens in the reader, is saved when another thread opens", async () => {
  await page.click('[data-category="drafts"] .cat-label').catch(() => page.click('[data-key="role:drafts:*"]'));
  await page.waitForSelector('.msg-row[data-id="draft-9"]');
  await page.click('.msg-row[data-id="draft-9"] .row-main');
  await page.waitForSelector(".reader .draft-pane .cw-editor");
  assert.equal(await page.inputValue(".draft-pane .cw-subject"), "Plan for Monday");
  assert.ok((await page.locator(".draft-pane .cw-editor").innerText()).includes("first thoughts"));
  assert.equal(await page.locator(".draft-pane .cw-head .icon-btn").count(), 1, "no maximise in the pane");
  await page.click(".draft-pane .cw-editor");
  await page.keyboard.press("End");
  await page.keyboard.type(" and more");
  await shot("actions-draft-pane-light");
  await mark();
  await inbox();
  await openRow((await rowIds())[2]);
  const [saved] = await waitCall("save_draft");
  assert.equal(saved.args.draft.id, "d-9");
  assert.ok(saved.args.draft.text.includes("and more"));
  assert.equal(await page.locator(".draft-pane").count(), 0);
});

test("copies and print: inert conversions, a sandboxed print frame", async () => {
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.url });
  const html =
    `<h2>Plan</h2><p>Hello <b>bold</b> and <a href="https://x.test/a">link</a> <a href="javascript:bad()">bad</a></p>` +
    `<ul><li>one</li><li>two</li></ul><blockquote>quoted</blockquote><script>window.parent.__pwned = "copy"</script>` +
    `<table><tr><td>a</td><td>b</td></tr></table><img src="https://127.0.0.1:1/never.png" alt="chart">`;
  await post("/__bench/mail", {
    add: [{ id: "copy-1", accountId: "acc-1", folderId: "acc-1:INBOX", threadId: "t-copy-1", subject: "Copy me", from: { name: "Alice Chen", email: "alice@acme.test" }, to: [{ name: "Lin Wei", email: "lin.wei@example.com" }], date: Date.now() - 10_000, snippet: "plan", html }],
  });
  await emit("mail://changed");
  await inbox();
  await page.waitForSelector('.msg-row[data-id="copy-1"]');
  await openRow("copy-1");
  const copied = async (cmd) => {
    await page.evaluate(() => navigator.clipboard.writeText(""));
    await page.evaluate((c) => window.dispatchEvent(new CustomEvent("mail:reader-cmd", { detail: c })), cmd);
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t !== ""), null, { polling: 50 }).catch(() => undefined);
    return page.evaluate(() => navigator.clipboard.readText());
  };
  const md = await copied("copy-markdown");
  assert.ok(md.startsWith("# Copy me\n\n- **"), md);
  for (const part of ["## Plan", "Hello **bold** and [link](https://x.test/a) bad", "- one\n- two", "> quoted", "| a | b |", "[chart]"]) assert.ok(md.includes(part), `${part} in\n${md}`);
  assert.ok(!md.includes("__pwned") && !md.includes("javascript:"), md);
  const text = await copied("copy-text");
  assert.ok(text.startsWith("Copy me\n"), text);
  assert.ok(text.includes("Plan\n") && text.includes("Hello bold and link bad") && !text.includes("__pwned"), text);
  assert.equal(await copied("copy-link"), "message:<copy-1@mail.test>");
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  // Print: a hidden sandboxed frame with its own policy, removed after printing.
  await page.evaluate(() => {
    window.__printFrames = [];
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) {
        const f = n.querySelector?.("iframe.print-frame");
        if (f) window.__printFrames.push({ sandbox: f.getAttribute("sandbox"), frame: f });
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  const before = remoteHits.length;
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("mail:reader-cmd", { detail: "print" })));
  await page.waitForFunction(() => window.__printFrames.length === 1 && window.__printFrames[0].frame.contentDocument?.title === "Copy me");
  const printed = await page.evaluate(() => {
    const f = window.__printFrames[0].frame;
    return { sandbox: window.__printFrames[0].sandbox, csp: f.contentDocument.head.firstElementChild.getAttribute("content"), h1: f.contentDocument.querySelector("h1").textContent };
  });
  assert.equal(printed.sandbox, "allow-same-origin allow-modals");
  assert.equal(printed.csp, "default-src 'none'; img-src data:; style-src 'unsafe-inline'");
  assert.equal(printed.h1, "Copy me");
  await page.waitForFunction(() => !document.querySelector("iframe.print-frame"));
  assert.equal(remoteHits.length, before, "the print page loads nothing remote");
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
});

test("markdown mail is rendered in the frame; keys pressed inside the frame reach the page", async () => {
  const text = "# Release notes\n\n- **faster** sync\n- [x] dark mode\n- see [docs](https://docs.test/r) or [bad](javascript:alert(1))\n\n| area | state |\n|:--|--:|\n| list | done |\n\n```\nnpm test\n```";
  await post("/__bench/mail", {
    add: [{ id: "md-1", accountId: "acc-1", folderId: "acc-1:INBOX", threadId: "t-md-1", subject: "Release notes", from: { name: "Carol Díaz", email: "carol@acme.test" }, to: [{ email: "lin.wei@example.com" }], date: Date.now() - 5_000, snippet: "Release notes", text }],
  });
  await emit("mail://changed");
  await inbox();
  await page.waitForSelector('.msg-row[data-id="md-1"]');
  await openRow("md-1");
  const frame = page.frameLocator('iframe[title="mail-body"]');
  await frame.locator(".md-body h1").waitFor();
  assert.equal(await frame.locator(".md-body h1").innerText(), "Release notes");
  assert.equal(await frame.locator(".md-body strong").innerText(), "faster");
  assert.equal(await frame.locator('.md-body a[href="https://docs.test/r"]').count(), 1);
  assert.ok((await frame.locator(".md-body").innerText()).includes("[bad](javascript:alert(1))"), "an unsafe link stays text");
  assert.equal(await frame.locator(".md-body td").first().innerText(), "list");
  // The body is set in the interface's small text size, which follows the scale.
  const fontOf = () => page.$eval('iframe[title="mail-body"]', (f) => f.contentWindow.getComputedStyle(f.contentDocument.body).fontSize);
  assert.equal(await fontOf(), "14px");
  await page.evaluate(() => window.orvantaBench.patchSettings({ uiScale: "large" }));
  await page.waitForFunction(() => document.querySelector('iframe[title="mail-body"]')?.srcdoc.includes("font:15.68px"));
  await frame.locator(".md-body h1").waitFor();
  assert.equal(await fontOf(), "15.68px");
  await page.evaluate(() => window.orvantaBench.patchSettings({ uiScale: "standard" }));
  await page.waitForFunction(() => document.querySelector('iframe[title="mail-body"]')?.srcdoc.includes("font:14px"));
  await shot("actions-markdown-light");
  await setTheme("dark");
  await shot("actions-markdown-dark");
  await setTheme("light");
  await page.click(".md-toggle");
  await page.waitForSelector(".card-body pre.plain");
  await page.click(".md-toggle");
  await frame.locator(".md-body h1").waitFor();
  // "j" with the focus inside the frame opens the next message.
  const ids = await rowIds();
  const next = ids[ids.indexOf("md-1") + 1];
  await frame.locator(".md-body h1").click();
  await page.evaluate(() => document.querySelector('iframe[title="mail-body"]').contentWindow.focus());
  await frame.locator("body").press("j");
  await page.waitForFunction((id) => document.querySelector(".msg-row.active")?.dataset.id === id, next);
});

test("reader's more menu: submenus run their reader commands", async () => {
  await inbox();
  const id = (await rowIds())[3];
  await openRow(id);
  const more = async () => {
    await page.click(".reader-more");
    await page.waitForSelector(".reader-menu");
  };
  await more();
  await page.hover('.reader-menu .expander[data-id="export"]');
  await page.waitForSelector('.reader-menu .submenu [data-id="export-eml"]');
  await shot("actions-more-menu-light");
  await setTheme("dark");
  await shot("actions-more-menu-dark");
  await setTheme("light");
  await state({ savePath: "/tmp/exports/m.eml" });
  await mark();
  await page.click('.reader-menu .submenu [data-id="export-eml"]');
  await page.waitForSelector(".reader-menu", { state: "detached" });
  assert.equal((await waitCall("export_message"))[0].args.messageId, id);
  await more();
  await page.click('.reader-menu .expander[data-id="move"]');
  await page.fill(".reader-menu .move-search", "proj");
  await page.press(".reader-menu .move-search", "Enter");
  const [mv] = await waitCall("move_messages");
  assert.deepEqual(mv.args, { messageIds: [id], folderId: "acc-1:Projects" });
  await page.waitForSelector(`.msg-row[data-id="${id}"]`, { state: "detached" });
  await more();
  await page.click('.reader-menu [data-id="all-actions"]');
  await page.waitForSelector(".palette");
  await page.keyboard.press("Escape");
  await more();
  await page.keyboard.press("Escape");
  await page.waitForSelector(".reader-menu", { state: "detached" });
});
