// Browser test of the sidebar, message list, search box, reader and quick reply
// against the stub backend's canned mail (two accounts and a disabled third, threads,
// a 100,000-message folder), in Debian's Chromium. Screenshots go to ORVANTA_WEB_SHOTS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { DOWNLOAD_ORIGIN, loadSource, startServer } from "../serve.mjs";
import { clickThenType, focusWithin, launchChromium, recordedCallOf, recordedCalls, throttle, toastCount, toastTexts, toastWaiter, listShows } from "./bench_page.mjs";

const dist = process.env.ORVANTA_WEB_DIST_TEST;
const shots = process.env.ORVANTA_WEB_SHOTS ?? join(tmpdir(), "orvanta-web-shots");

let server;
let context;
let page;
// Waits for the next toast of a kind with a text (toasts in the order they came).
const toast = toastWaiter(() => page);
let profile;
let zh;
const violations = [];

const calls = (name) => recordedCalls(server.url, name);
const callOf = (name, action) => recordedCallOf(server.url, name, action);
const lastQuery = async () => (await calls("list_messages")).filter((c) => c.args.query.limit !== 1).at(-1)?.args.query;
// Waits until the list has asked for the given search text and drawn its answer.
const searched = (text) => listShows(page, { search: text });
const post = (path, body) => fetch(server.url + path, { method: "POST", body: JSON.stringify(body), headers: { "content-type": "application/json" } });
const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });
const rows = () => page.locator(".msg-row");
const text = (sel) => page.locator(sel).first().innerText();
const waitIdle = () => page.waitForFunction(() => !document.querySelector(".skeleton"));

before(async () => {
  assert.ok(dist, "ORVANTA_WEB_DIST_TEST must name the test build");
  mkdirSync(shots, { recursive: true });
  zh = (await loadSource("src/i18n/i18n.ts")).dictionaries.zh;
  server = await startServer(dist, 0, { mail: true });
  profile = mkdtempSync(join(tmpdir(), "orvanta-chromium-"));
  context = await launchChromium(profile, { viewport: { width: 1360, height: 820 } });

  page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(15_000);
  page.on("console", (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  page.on("pageerror", (e) => violations.push(String(e)));
  await page.goto(server.url + "/");
  await page.waitForSelector(".msg-row");
});

after(async () => {
  await context?.close();
  await server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

test("sidebar: unified and per-account mailboxes with their counts", async () => {
  const folders = await (await fetch(server.url + "/ipc/list_folders", { method: "POST", body: "{}" })).json();
  const inboxUnread = (id) => folders.find((f) => f.id === `${id}:INBOX`).unread;
  const all = await text('[data-key="role:inbox:*"]');
  assert.ok(all.includes(zh.allInboxes) && all.includes(String(inboxUnread("acc-1") + inboxUnread("acc-2"))), all);
  // Each category lists the accounts that have such a folder: no Sent folder in the second.
  const children = (cat) => page.locator(`[data-category="${cat}"] .mailbox.child .mailbox-name`).allInnerTexts();
  assert.equal((await children("inbox")).length, 2);
  assert.deepEqual((await children("sent")).map((s) => s.trim()), ["lin.wei@example.com"]);
  assert.equal((await children("archive")).length, 2, "an 'all' folder stands in for a missing archive");
  assert.ok((await text('[data-key="role:inbox:acc-2"]')).includes(String(inboxUnread("acc-2"))));
  // Per-account inbox: the list asks for that account's mailbox and names it in the subtitle.
  await page.click('[data-key="role:inbox:acc-2"]');
  await listShows(page, { mailbox: { kind: "role", role: "inbox", accountId: "acc-2" } });
  await page.waitForFunction(() => document.querySelector(".subtitle")?.textContent.startsWith("mika@example.org · "));
  assert.deepEqual((await lastQuery()).mailbox, { kind: "role", role: "inbox", accountId: "acc-2" });
  assert.equal(await text(".list h1"), zh.unified);
  // The more section opens; the disabled account's folders never show.
  assert.equal(await page.locator('[data-key="flagged"]').count(), 0);
  await page.click(".more-toggle");
  await page.waitForSelector('[data-key="folder:acc-1:Projects"]');
  assert.equal(await page.locator('[data-key="folder:acc-3:Hidden"]').count(), 0);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("orvanta.sidebar.v3")));
  assert.deepEqual(stored, { collapsed: { more: false } });
  await page.click('[data-key="folder:acc-1:Projects"]');
  await page.waitForFunction(() => document.querySelector(".list h1")?.textContent === "Projects");
  await listShows(page, { mailbox: { kind: "folder", folderId: "acc-1:Projects" } });
  assert.deepEqual((await lastQuery()).mailbox, { kind: "folder", folderId: "acc-1:Projects" });
  // A click on a collapsed category's label opens and selects it.
  await page.click('[data-category="sent"] .chevron');
  assert.equal((await children("sent")).length, 0);
  await page.click('[data-category="sent"] .cat-label');
  await page.waitForFunction(() => document.querySelector(".list h1")?.textContent === "已发送");
  assert.equal((await children("sent")).length, 1);
  await page.click('[data-key="role:inbox:*"]');
  await page.waitForFunction(() => document.querySelector(".subtitle")?.textContent.includes("·"));
  await shot("views-light");
});

test("list: threaded and flat rows, date groups, single, range and select-all", async () => {
  const budget = () => page.locator(".msg-row", { hasText: "Budget 2027" });
  await budget().first().waitFor();
  assert.equal(await budget().count(), 1, "one row per thread");
  assert.equal((await budget().locator(".thread-count").innerText()).trim(), "2");
  const groups = await page.locator(".group-head .group-label").allInnerTexts();
  assert.equal(groups[0], zh.groupPinned);
  assert.ok(groups.includes(zh.groupToday), groups.join());
  // Range selection from the open message, then toggling one more, then all.
  const ids = await rows().evaluateAll((els) => els.map((e) => e.dataset.id));
  await page.click(`.msg-row[data-id="${ids[1]}"] .row-main`);
  await page.waitForSelector(`.msg-row.active[data-id="${ids[1]}"]`);
  await page.click(`.msg-row[data-id="${ids[4]}"] .row-main`, { modifiers: ["Shift"] });
  await page.waitForSelector(".batch-bar");
  assert.equal(await text(".batch-count"), zh.selectedCount.replace("{n}", "4"));
  await page.click(`.msg-row[data-id="${ids[6]}"] .row-main`);
  assert.equal(await text(".batch-count"), zh.selectedCount.replace("{n}", "5"));
  await page.click(`.msg-row[data-id="${ids[6]}"] .check`);
  assert.equal(await text(".batch-count"), zh.selectedCount.replace("{n}", "4"));
  await page.focus(".list-body");
  await page.keyboard.press("Control+a");
  const loaded = await page.evaluate(() => document.querySelectorAll(".msg-row").length);
  assert.ok(Number((await text(".batch-count")).match(/\d+/)[0]) >= loaded);
  await shot("views-selection");
  await page.click(".batch-bar .link-btn");
  await page.waitForSelector(".batch-bar", { state: "detached" });
  // Flat: every message of the thread is its own row.
  await page.evaluate(() => window.orvantaBench.patchSettings({ threaded: false }));
  await page.waitForFunction(() => [...document.querySelectorAll(".msg-row")].filter((r) => r.textContent.includes("Budget 2027")).length === 2);
  assert.equal((await lastQuery()).threaded, false);
  await page.evaluate(() => window.orvantaBench.patchSettings({ threaded: true }));
  await page.waitForFunction(() => [...document.querySelectorAll(".msg-row")].filter((r) => r.textContent.includes("Budget 2027")).length === 1);
});

test("list: a 100,000-message folder pages while scrolling, drawing only visible rows", async () => {
  await page.click('[data-key="folder:acc-2:Bulk"]');
  await page.waitForFunction(() => document.querySelector(".list h1")?.textContent === "Bulk");
  await page.waitForFunction(() => document.querySelector(".subtitle")?.textContent.includes("100000"));
  const drawn = () => page.evaluate(() => document.querySelectorAll(".msg-row").length);
  assert.ok((await drawn()) < 30, `only the visible rows exist (${await drawn()})`);
  for (let pageNo = 1; pageNo <= 4; pageNo++) {
    const before = await page.evaluate(() => {
      const el = document.querySelector(".list-body");
      el.scrollTop = el.scrollHeight;
      el.dispatchEvent(new Event("scroll"));
      return el.scrollTop;
    });
    // Each scroll to the bottom loads the next page of 50 (the list's height also
    // counts the group headers, so it cannot tell how many rows arrived).
    await page.waitForFunction(
      (want) => window.orvantaBench.views.shell.state.page.items.length >= want,
      (pageNo + 1) * 50,
    );
    // The page arrived below the viewport: the scroll position did not jump.
    assert.equal(await page.evaluate(() => document.querySelector(".list-body").scrollTop), before);
    assert.ok((await drawn()) < 30);
  }
  const offsets = (await calls("list_messages")).filter((c) => c.args.query.mailbox.folderId === "acc-2:Bulk" && c.args.query.limit === 50).map((c) => c.args.query.offset);
  assert.deepEqual(offsets.slice(0, 5), [0, 50, 100, 150, 200]);
  await shot("views-bulk");
});

test("search: incomplete text shows the home, operators and a CJK term give results", async () => {
  await page.click('[data-key="role:inbox:*"]');
  await page.click(".search-btn");
  await page.keyboard.type("from:");
  await page.waitForSelector(".search-home");
  assert.ok((await text(".search-home")).includes(zh.tipFrom));
  await page.keyboard.type("alice");
  await page.waitForSelector(".search-home", { state: "detached" });
  await searched("from:alice");
  await page.waitForFunction(() => {
    const names = [...document.querySelectorAll(".row-name")].map((n) => n.textContent);
    return names.length > 0 && names.every((n) => n === "Alice Chen");
  });
  const q = await lastQuery();
  assert.deepEqual(q.mailbox, { kind: "everything" });
  assert.equal(q.search, "from:alice");
  const names = await page.locator(".row-name").allInnerTexts();
  assert.ok(names.length > 0 && names.every((n) => n === "Alice Chen"), names.join());
  await page.keyboard.press("Enter");
  // A CJK term, then operators combined with the account filter.
  await page.fill(".search-box input", "预算");
  await searched("预算");
  await page.waitForFunction(() => [...document.querySelectorAll(".row-subject")].some((r) => r.textContent.includes("Budget 2027 预算")));
  assert.equal((await lastQuery()).search, "预算");
  await page.fill(".search-box input", "has:attachments is:unread");
  await searched("has:attachments is:unread");
  await page.click(".acct-filter .chip");
  // Every account can be chosen, the disabled one too: its stored mail is searched as well.
  assert.deepEqual((await page.locator(".acct-menu button").allInnerTexts()).map((s) => s.trim()), [zh.searchAllAccounts, "lin.wei@example.com", "mika@example.org", "old@example.net"]);
  await page.click('.acct-menu button:has-text("mika@example.org")');
  await page.waitForFunction(() => document.querySelector(".acct-filter .chip")?.textContent.includes("mika@example.org"));
  await listShows(page, { search: "has:attachments is:unread", searchAccount: "acc-2" });
  const q2 = await lastQuery();
  assert.deepEqual(q2.mailbox, { kind: "everything", accountId: "acc-2" });
  assert.ok((await page.locator(".msg-row .clip").count()) === (await rows().count()));
  await page.fill(".search-box input", "zzzz-nothing");
  await page.waitForSelector(`.empty-title:has-text("${zh.noSearchResults}")`);
  await shot("views-search-empty");
  await page.fill(".search-box input", "");
  await page.waitForSelector(".search-home");
  const recent = await page.locator(".chip.recent").allInnerTexts();
  assert.ok(recent.map((r) => r.trim()).includes("from:alice"), recent.join("|"));
  await shot("views-search-home");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".search-box", { state: "detached" });
  await page.waitForFunction(() => document.querySelector(".list h1")?.textContent === "统一收件箱");
});

test("reader: a thread as cards, remote images on request, quick reply sends", async () => {
  await page.locator(".msg-row", { hasText: "Budget 2027" }).locator(".row-main").click();
  await page.waitForSelector(".card.open");
  assert.equal((await calls("get_thread")).at(-1).args.threadId, "thread-budget");
  assert.equal(await text(".reader-head h2"), "Re: Budget 2027 预算");
  assert.equal(await text(".reader-head .subtitle"), zh.messageCount.replace("{n}", "3"));
  assert.equal(await page.locator(".card.collapsed").count(), 2);
  assert.ok((await text(".att-tile")).includes("budget-2027.xlsx"));
  assert.ok((await text(".att-tile")).includes("47 KB"));
  // The body frame runs no script; its text comes from the thread's HTML.
  const frame = page.frameLocator(".card.open .body-frame");
  assert.ok((await frame.locator("body").innerText()).includes("Travel is included in line 4"));
  const images = await callOf("load_remote_images", async () => {
    await page.click(`.remote-bar button:has-text("${zh.showImages}")`);
    await page.waitForSelector(".remote-bar", { state: "detached" });
  });
  assert.equal(images.args.messageId, "th-3");
  // Opening a collapsed card.
  await page.locator(".card.collapsed").first().click();
  assert.equal(await page.locator(".card.open").count(), 2);
  await shot("views-reader");
  // Quick reply: reply to the latest message of Alice, typed text and quote sent.
  await page.click(`.reply-bar .pill:has-text("${zh.toolReply}")`);
  await page.waitForSelector(".quick-reply");
  assert.equal(await page.inputValue(".qr-field input"), "Alice Chen <alice@acme.test>");
  assert.ok(await page.locator(".qr-foot .primary").isDisabled());
  await page.locator(".qr-editor").click();
  await page.keyboard.type("Thanks, 谢谢!");
  await shot("views-quick-reply");
  // A refused send keeps the reply open with its text and says so as the send path does.
  await post("/__bench/state", { errors: { send: "本地数据库错误：disk I/O error" } });
  await page.keyboard.press("Control+Enter");
  await toast("error", zh.sendFailed.replace("{e}", "本地数据库错误：disk I/O error"));
  assert.equal(await page.locator(".qr-editor").innerText(), "Thanks, 谢谢!");
  await post("/__bench/state", { errors: {} });
  const { args: sent } = await callOf("send", async () => {
    await page.keyboard.press("Control+Enter");
    await page.waitForSelector(".quick-reply", { state: "detached" });
    // Without an undo delay the send path shows the sending bar until the outbox reports.
    await page.waitForSelector(".send-bar-sending");
  });
  assert.equal(sent.sendAt, undefined);
  const d = sent.draft;
  assert.deepEqual(d.to, [{ name: "Alice Chen", email: "alice@acme.test" }]);
  assert.equal(d.accountId, "acc-1");
  assert.equal(d.subject, "Re: Budget 2027 预算");
  assert.equal(d.inReplyTo, "<th-3@mail.test>");
  assert.deepEqual(d.references, ["<th-1@mail.test>", "<th-2@mail.test>", "<th-3@mail.test>"]);
  assert.equal(d.replyToMessageId, "th-3");
  assert.equal(d.text, "Thanks, 谢谢!");
  assert.ok(d.html.startsWith("Thanks, 谢谢!") && d.html.includes('<div class="quote-meta"') && d.html.includes("Travel is included"), d.html);
  assert.equal(d.id, undefined);
  const [bar] = await page.evaluate(() => window.orvantaBench.views.state.undo.map((e) => e.item));
  assert.equal(bar.draft.subject, "Re: Budget 2027 预算");
  await post("/__bench/emit", { event: "mail://outbox", payload: { ...bar, status: "sent" } });
  await page.waitForSelector(".send-bar", { state: "detached" });
});

test("sidebar: context menu and new-folder dialog; creating opens the more section and selects it", async () => {
  await page.click(".more-toggle");
  await page.waitForSelector('[data-key="flagged"]', { state: "detached" });
  await page.click(".sidebar .section-label", { button: "right" });
  await page.waitForSelector(".ctx-menu");
  assert.deepEqual((await page.locator(".ctx-menu button").allInnerTexts()).map((s) => s.trim()), [zh.fetchNowAll, `${zh.newFolder}…`, zh.accountSettingsMenu]);
  await page.keyboard.press("Escape");
  await page.waitForSelector(".ctx-menu", { state: "detached" });
  await page.click('[data-key="role:inbox:acc-1"]', { button: "right" });
  assert.equal((await text(".ctx-menu button")).trim(), zh.fetchNowAccount);
  await page.click(`.ctx-menu button:has-text("${zh.newFolder}")`);
  await page.waitForSelector(".new-folder");
  assert.equal(await page.inputValue(".new-folder select"), "acc-1");
  assert.ok(await page.locator(".new-folder .primary").isDisabled());
  await page.keyboard.type("Projects");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector(".dialog-error")?.textContent === "已经有叫「Projects」的文件夹了");
  await page.fill(".new-folder input", "Q4 计划");
  await shot("views-new-folder");
  await page.click(".new-folder .primary");
  await page.waitForSelector(".new-folder", { state: "detached" });
  await page.waitForSelector('.mailbox.active[data-key="folder:acc-1:Q4 计划"]');
  assert.deepEqual((await calls("create_folder")).map((c) => c.args), [
    { accountId: "acc-1", name: "Projects" },
    { accountId: "acc-1", name: "Q4 计划" },
  ]);
  await page.click('[data-key="role:inbox:*"]');
});

test("archive by date: a group's range, and while searching the sidebar's mailbox without removing search rows", async () => {
  const ask = async (button) => {
    await button();
    await page.waitForSelector(".archive-confirm");
    return (await calls("count_by_date")).at(-1).args;
  };
  // The "earlier" group of the unified inbox, scrolled into view.
  await page.waitForFunction((label) => {
    const el = document.querySelector(".list-body");
    if ([...document.querySelectorAll(".group-head")].some((h) => h.textContent.includes(label))) return true;
    el.scrollTop += 400;
    return false;
  }, zh.groupEarlier);
  const asked = await ask(async () => {
    await page.hover('.group-head:has-text("' + zh.groupEarlier + '")');
    await page.click('.group-head:has-text("' + zh.groupEarlier + '") .group-archive');
  });
  assert.deepEqual(asked.mailbox, { kind: "role", role: "inbox" });
  assert.equal(asked.skipPinned, true);
  assert.equal(asked.after, undefined);
  const monday = await page.evaluate(() => {
    const d = new Date();
    return new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7)).getTime();
  });
  assert.equal(asked.before, monday);
  const dialog = await text(".archive-confirm");
  assert.ok(dialog.includes(zh.dateArchiveSkipped.replace("{n}", "1")), dialog);
  await shot("views-archive-confirm");
  const { args: archived } = await callOf("archive_by_date", async () => {
    await page.keyboard.press("Control+Enter");
    await page.waitForSelector(".archive-confirm", { state: "detached" });
  });
  assert.deepEqual(archived, asked);
  await toast("success", "");
  await page.waitForSelector('.group-head:has-text("' + zh.groupEarlier + '")', { state: "detached" });
  // While a search shows mail of every folder, the range applies to the sidebar's
  // mailbox and rows from other folders stay.
  await page.click('[data-key="role:inbox:acc-1"]');
  await page.click(".search-btn");
  await page.keyboard.type("Weekly");
  await searched("Weekly");
  const before = await rows().evaluateAll((els) => els.map((e) => e.dataset.id));
  // The menu's archive-by-date action opens the list's more menu with the date choices.
  await page.evaluate(() => window.dispatchEvent(new Event("mail:archive-by-date")));
  await page.click('.date-choices button:has-text("' + zh.dateArchiveDay + '")');
  await page.waitForSelector(".archive-confirm");
  const { args } = await callOf("archive_by_date", async () => {
    await page.click(".archive-confirm .primary");
    await page.waitForSelector(".archive-confirm", { state: "detached" });
  });
  assert.deepEqual(args.mailbox, { kind: "role", role: "inbox", accountId: "acc-1" });
  const page1 = await (
    await fetch(server.url + "/ipc/list_messages", { method: "POST", body: JSON.stringify({ query: { ...(await lastQuery()), offset: 0, limit: 50 } }) })
  ).json();
  const still = page1.items.map((m) => m.id).filter((id) => before.includes(id));
  assert.ok(still.length > 0, "search rows of other mailboxes remain");
  await page.waitForFunction((ids) => ids.every((id) => document.querySelector(`.msg-row[data-id="${id}"]`)), still.slice(0, 5));
  await page.click(`.search-box .search-close`);
  await page.waitForSelector(".search-box", { state: "detached" });
  await page.click('[data-key="role:inbox:*"]');
});

test("search: keys typed at once after the search button reach the box, also on a slow page", async () => {
  await page.click('[data-key="role:inbox:acc-1"]');
  await page.waitForFunction(() => document.querySelector(".subtitle")?.textContent.startsWith("lin.wei@example.com · "));
  // An open message: a stray "e" would archive it, a stray "k" open another one.
  const first = await rows().first().getAttribute("data-id");
  await rows().first().locator(".row-main").click();
  await page.waitForSelector(`.msg-row.active[data-id="${first}"]`);
  const archived = (await calls("archive")).length;
  await throttle(page, 6);
  try {
    await clickThenType(page, ".search-btn", "Weekly");
    assert.equal(await page.locator(".search-box input").inputValue(), "Weekly");
  } finally {
    await throttle(page, 1);
  }
  await searched("Weekly");
  assert.equal((await calls("archive")).length, archived, "no key reached the list's shortcuts");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".search-box", { state: "detached" });
  await page.click('[data-key="role:inbox:*"]');
});

test("row context menu: actions and the move submenu of the row's account", async () => {
  if ((await page.locator('[data-key="folder:acc-1:Projects"]').count()) === 0) await page.click(".more-toggle");
  await page.click('[data-key="folder:acc-1:Projects"]');
  await page.waitForFunction(() => document.querySelector(".list h1")?.textContent === "Projects");
  // The title changes before the folder's rows replace the inbox's.
  await listShows(page, { mailbox: { kind: "folder", folderId: "acc-1:Projects" } });
  await page.waitForSelector(".msg-row");
  const id = await rows().first().getAttribute("data-id");
  await rows().first().click({ button: "right" });
  await page.waitForSelector(".row-menu");
  const items = (await page.locator(".row-menu > button, .row-menu .submenu-host > button").allInnerTexts()).map((s) => s.trim());
  assert.deepEqual(items.slice(1), [zh.qArchive, zh.qTrash, items[3], zh.ctxMoveTo, items[5], zh.blockSender]);
  // Block sender comes last, after a separator under star.
  assert.equal(await page.locator(".row-menu > :last-child").innerText(), zh.blockSender);
  assert.equal(await page.locator(".row-menu > :nth-last-child(2)").getAttribute("class"), "sep");
  await page.hover(".row-menu .expander");
  await page.waitForSelector(".row-menu .submenu");
  const targets = (await page.locator(".submenu button").allInnerTexts()).map((s) => s.trim());
  assert.deepEqual(targets, [zh.unified, zh.sent, zh.drafts, zh.archive, zh.trash, zh.junk, "收据 Receipts", "Q4 计划"]);
  await shot("views-row-menu");
  const moved = await callOf("move_messages", async () => {
    await page.click('.submenu button:has-text("收据 Receipts")');
    await page.waitForSelector(`.msg-row[data-id="${id}"]`, { state: "detached" });
  });
  assert.deepEqual(moved.args, { messageIds: [id], folderId: "acc-1:收据 Receipts" });
  await page.click('[data-key="role:inbox:*"]');
});

test("reader: junk asks first; a junk message offers the way back to the inbox", async () => {
  await page.waitForSelector(".msg-row");
  await rows().nth(2).locator(".row-main").click();
  await page.waitForSelector(".card.open");
  const id = await page.locator(".msg-row.active").getAttribute("data-id");
  await page.click(`.toolbar button[aria-label="${zh.toolSpam}"]`);
  await page.waitForSelector(".spam-confirm");
  assert.ok((await text(".spam-confirm")).includes(zh.spamConfirmQ));
  await page.keyboard.press("Escape");
  await page.waitForSelector(".spam-confirm", { state: "detached" });
  assert.equal((await calls("mark_spam")).length, 0);
  await page.click(`.toolbar button[aria-label="${zh.toolSpam}"]`);
  const spam = await callOf("mark_spam", async () => {
    await page.click(".spam-confirm .primary");
    await page.waitForSelector(`.msg-row[data-id="${id}"]`, { state: "detached" });
  });
  assert.deepEqual(spam.args, { messageIds: [id] });
  // In the junk mailbox the message can go back to its account's inbox.
  if ((await page.locator('[data-key="role:junk:*"]').count()) === 0) await page.click(".more-toggle");
  await page.click('[data-key="role:junk:*"]');
  await page.locator(`.msg-row[data-id="${id}"] .row-main`).click();
  await page.waitForSelector(`.toolbar button[aria-label="${zh.toolNotSpam}"]`);
  assert.equal(await page.locator(`.toolbar button[aria-label="${zh.toolSpam}"]`).count(), 0);
  const { args: back } = await callOf("move_messages", async () => {
    await page.click(`.toolbar button[aria-label="${zh.toolNotSpam}"]`);
    await page.waitForSelector(`.msg-row[data-id="${id}"]`, { state: "detached" });
  });
  assert.equal(back.folderId.endsWith(":INBOX"), true);
  await page.click('[data-key="role:inbox:*"]');
});

test("quick reply: reply all copies the other recipients, expands over the reader, Escape saves a draft", async () => {
  await page.locator(".msg-row", { hasText: "Budget 2027" }).locator(".row-main").click();
  await page.waitForSelector(".card.open .reply-bar");
  await page.click(`.reply-bar .pill:has-text("${zh.toolReplyAll}")`);
  await page.waitForSelector(".quick-reply.docked");
  const fields = await page.locator(".qr-field input").evaluateAll((els) => els.map((e) => e.value));
  assert.deepEqual(fields, ["Alice Chen <alice@acme.test>", "Carol Díaz <carol@acme.test>"]);
  await focusWithin(page, ".qr-editor");
  await page.keyboard.type("Draft text");
  await page.click(`.qr-head .link-btn:has-text("${zh.qrExpand}")`);
  await page.waitForSelector(".quick-reply.full");
  assert.equal(await page.locator(".qr-editor").innerText(), "Draft text");
  await shot("views-quick-reply-full");
  const saves = (await calls("save_draft")).length;
  const saved = await callOf("save_draft", async () => {
    await page.locator(".qr-editor").press("Escape");
    await page.waitForSelector(".quick-reply", { state: "detached" });
  });
  assert.equal((await calls("save_draft")).length, saves + 1);
  assert.equal(saved.args.draft.text, "Draft text");
  assert.deepEqual(saved.args.draft.cc, [{ name: "Carol Díaz", email: "carol@acme.test" }]);
});

test("quick reply: attachments, a paste without its formatting, the signature following the account, pop-out into the window", async () => {
  const accounts = await (await fetch(server.url + "/ipc/list_accounts", { method: "POST", body: "{}" })).json();
  const signed = accounts.map((a) => ({ ...a, signature: a.id === "acc-1" ? "Lin Wei\nFinance team" : a.id === "acc-2" ? "Mika Sato\nTokyo office" : "" }));
  await post("/__bench/emit", { event: "mail://accounts", payload: signed });
  await page.locator(".msg-row", { hasText: "Budget 2027" }).locator(".row-main").click();
  await page.waitForSelector(".card.open .reply-bar");
  await page.click(`.reply-bar .pill:has-text("${zh.toolReply}")`);
  await page.waitForSelector(".quick-reply .qr-editor");
  await focusWithin(page, ".qr-editor");
  await page.keyboard.type("See the numbers. ");
  // Rich content goes in as its plain text.
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData("text/html", '<b style="color:red">Line 4</b> <a href="https://x.test">covers travel</a>');
    dt.setData("text/plain", "Line 4 covers travel");
    document.querySelector(".qr-editor").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  assert.equal((await page.locator(".qr-editor").innerText()).replace(/\u00a0/g, " "), "See the numbers. Line 4 covers travel");
  assert.equal(await page.locator(".qr-editor b, .qr-editor a").count(), 0);
  // Files from the attach button become chips; one is removed again.
  await post("/__bench/state", { pickedFiles: ["/home/lin/report-2027.pdf", "/home/lin/notes.txt"] });
  await page.click(".qr-attach");
  await page.waitForFunction(() => document.querySelectorAll(".qr-attachments .att-chip").length === 2);
  await page.click(`.qr-attachments button[aria-label="${zh.qrRemoveAttachment} notes.txt"]`);
  await page.waitForFunction(() => document.querySelectorAll(".qr-attachments .att-chip").length === 1);
  // The quote carries the account's signature; another account swaps it.
  await page.click(".qr-quote");
  const quote = page.frameLocator(".quick-reply .body-frame").locator("body");
  await quote.locator("text=Finance team").waitFor();
  await page.selectOption(`.qr-foot select`, "acc-2");
  await quote.locator("text=Tokyo office").waitFor();
  assert.equal(await quote.locator("text=Finance team").count(), 0);
  await shot("views-quick-reply-attachment");
  // Pop-out: the compose window takes the reply over, typed text, signature, quote and file.
  await page.click(".qr-popout");
  await page.waitForSelector(".compose");
  assert.equal(await page.locator(".quick-reply").count(), 0);
  assert.equal(await text(".cw-title"), zh.replyTitle);
  assert.match(await page.inputValue(".cw-subject"), /^Re: .*Budget 2027/);
  const editor = await page.locator(".cw-editor").innerText();
  assert.ok(editor.replace(/\u00a0/g, " ").startsWith("See the numbers. Line 4 covers travel") && editor.includes("Tokyo office") && editor.includes("Travel is included"), editor);
  assert.deepEqual(await page.locator(".cw-attachments .att-name").allInnerTexts(), ["report-2027.pdf"]);
  assert.equal(await page.inputValue(".cw-account"), "acc-2");
  // The window holds the only copy of the reply: closing it keeps a draft.
  const saved = await callOf("save_draft", async () => {
    await page.click(".cw-close");
    await page.waitForSelector(".compose", { state: "detached" });
  });
  assert.ok(saved.args.draft.text.startsWith("See the numbers."), saved.args.draft.text);
  assert.deepEqual(saved.args.draft.attachments, [{ path: "/home/lin/report-2027.pdf", filename: "report-2027.pdf", size: 0 }]);
  await post("/__bench/emit", { event: "mail://accounts", payload: accounts });
});

test("every account counts in the list's subtitle and the sync indicator; the new-mail toast names the account", async () => {
  const accounts = await (await fetch(server.url + "/ipc/list_accounts", { method: "POST", body: "{}" })).json();
  const [lin, , old] = accounts;
  await page.click('[data-key="role:inbox:*"]');
  // One enabled account and a disabled one: the list shows the mail of both.
  await post("/__bench/emit", { event: "mail://accounts", payload: [lin, { ...old, status: "syncing" }] });
  await page.waitForFunction((t) => document.querySelector(".list .subtitle")?.textContent.startsWith(`${t} · `), zh.allAccounts);
  // A disabled account that syncs spins the indicator too.
  await page.waitForSelector(".sidebar .icon-btn.spinning");
  await post("/__bench/emit", { event: "mail://new-mail", payload: { accountId: lin.id, count: 2 } });
  await toast("", zh.newMailToast.replace("{a}", "Lin Wei").replace("{n}", "2"));
  // The toast names the account as the account names itself, never by its address.
  const from = await toastCount(page);
  await post("/__bench/emit", { event: "mail://accounts", payload: [{ ...lin, displayName: "" }, old] });
  await post("/__bench/emit", { event: "mail://new-mail", payload: { accountId: lin.id, count: 3 } });
  await toast("", zh.newMailToast.replace("{a}", "").replace("{n}", "3"));
  assert.ok(!(await toastTexts(page, from)).some((t) => t.includes(`${lin.email} `)));
  // In Sent the rows name the recipient and show the sender's avatar.
  await post("/__bench/emit", { event: "mail://accounts", payload: accounts });
  await page.click('[data-category="sent"] .cat-label');
  await page.waitForFunction((t) => document.querySelector(".list h1")?.textContent === t, zh.sent);
  await page.waitForSelector(".msg-row");
  const first = await page.evaluate(() => window.orvantaBench.views.shell.state.page.items[0]);
  const row = page.locator(`.msg-row[data-id="${first.id}"]`);
  assert.equal(await row.locator(".row-name").innerText(), first.to[0].name ?? first.to[0].email);
  assert.equal(await row.locator(".avatar").innerText(), "LW");
  await page.click('[data-key="role:inbox:*"]');
});

test("the sidebar, list and reader open the settings, contacts, update card and compose window", async () => {
  const closeSettings = async () => {
    await page.click(".settings-close");
    await page.waitForSelector(".settings-dialog", { state: "detached" });
  };
  // The context menu's account settings and the footer button: the dialog on its Accounts tab.
  await page.click(".sidebar .section-label", { button: "right" });
  await page.click(`.ctx-menu button:has-text("${zh.accountSettingsMenu}")`);
  await page.waitForSelector('.settings-tab.active[data-tab="accounts"]');
  await closeSettings();
  await page.click(`.sidebar-foot button[aria-label="${zh.settings}"]`);
  await page.waitForSelector('.settings-tab.active[data-tab="accounts"]');
  await closeSettings();
  // The contacts entry shows the contacts view in place of list and reader, and is the selection.
  if (!(await page.locator('[data-key="contacts"]').count())) await page.click(".more-toggle");
  await page.click('[data-key="contacts"]');
  await page.waitForSelector(".contact-row");
  assert.equal(await page.locator(".msg-row").count(), 0);
  assert.equal(await page.locator('.mailbox.active[data-key="contacts"]').count(), 1);
  await page.click('[data-key="role:inbox:*"]');
  await page.waitForSelector(".msg-row");
  assert.equal(await page.locator(".contact-row").count(), 0);
  // A newer version found by a requested check shows its card in the sidebar's slot.
  const update = { current: "1.4.0", latest: "1.5.0", newer: true, notes: ["Faster search"], publishedAt: "", downloadUrl: `${DOWNLOAD_ORIGIN}/d`, pageUrl: `${DOWNLOAD_ORIGIN}/r` };
  await post("/__bench/state", { update });
  await post("/__bench/emit", { event: "update://check", payload: null });
  await page.waitForSelector(".sidebar .update-slot .update-card");
  await page.click(".update-slot .update-close");
  await page.waitForSelector(".update-card", { state: "detached" });
  // The list's compose button opens a new message.
  await page.click(`.list .pane-top button[aria-label="${zh.compose}"]`);
  await page.waitForSelector(".compose");
  assert.equal(await page.inputValue(".cw-subject"), "");
  await page.click(".cw-close");
  await page.waitForSelector(".compose", { state: "detached" });
  // With replies set to open in a window, the reader's reply opens the compose window.
  await page.evaluate(() => window.orvantaBench.patchSettings({ replyView: "window" }));
  await page.locator(".msg-row", { hasText: "Budget 2027" }).locator(".row-main").click();
  await page.click(`.reply-bar .pill:has-text("${zh.toolReply}")`);
  await page.waitForSelector(".compose");
  assert.match(await page.inputValue(".cw-subject"), /^Re: .*Budget 2027/);
  assert.equal(await page.locator(".quick-reply").count(), 0);
  await page.click(".cw-close");
  await page.waitForSelector(".compose", { state: "detached" });
  await page.evaluate(() => window.orvantaBench.patchSettings({ replyView: "quick" }));
});

test("dark theme redraws the whole main window", async () => {
  await page.locator(".msg-row", { hasText: "Budget 2027" }).locator(".row-main").click();
  await page.waitForSelector(".card.open .body-frame");
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "dark" }));
  await page.waitForSelector('html[data-theme="dark"]');
  await page.waitForFunction(() => !document.documentElement.classList.contains("theme-anim"));
  await shot("views-dark");
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "light", language: "en" }));
  await page.waitForFunction(() => document.querySelector(".list h1")?.textContent === "Unified Inbox");
  await shot("views-light-en");
  assert.deepEqual(violations, []);
});
