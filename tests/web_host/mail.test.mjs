// Browser tests of the main window over real mail: the native bench host in mail
// mode (Dovecot and the SMTP server of the test fixture, a corpus of about 370
// letters over two accounts synced by the engine), in Debian's Chromium. Mailbox
// navigation with the server's unread counts, list threading, selection and
// paging, search operators and a CJK term, the reader on a message and a thread,
// a quick reply that arrives in the recipient's Dovecot mailbox, and a move the
// server refuses rolling back. Screenshots of the light and dark main window go to
// ORVANTA_WEB_SHOTS.
//
// Environment: ORVANTA_WEB_HOST (the host program), ORVANTA_WEB_DIST_TEST, ORVANTA_WEB_SHOTS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openBench, startNativeHost } from "../../desktop/web/tests/browser/bench_page.mjs";
import { loadSource } from "../../desktop/web/tests/serve.mjs";

let bench;
let page;
let zh;
let mail;
let alice;
let bob;

// A bench control's answer; fails the test on any other status than 200 and 204.
async function answer(path, res) {
  const body = await res.text();
  assert.ok(res.status === 200 || res.status === 204, `${path}: ${res.status} ${body}`);
  return body ? JSON.parse(body) : null;
}
const get = async (path) => answer(path, await fetch(bench.server.url + path));
const control = async (path, body) => answer(path, await bench.post(path, body));
const doveadm = (...args) => control("/__bench/mail/doveadm", { args });
const serverMessages = (login, mailbox) => get(`/__bench/mail/messages?login=${encodeURIComponent(login)}&mailbox=${encodeURIComponent(mailbox)}`);
const unseen = async (login, mailbox) => Number((await doveadm("mailbox", "status", "-u", login, "unseen", mailbox)).output.match(/unseen=(\d+)/)[1]);
// Waits (bounded) for a condition the servers reach on their own time.
async function eventually(what, probe) {
  for (let i = 0; i < 200; i++) {
    const v = await probe();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`${what} did not happen`);
}

const rows = () => page.locator(".msg-row");
const exactly = (t) => new RegExp(`^${t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
// The row whose subject is exactly `subject`.
const row = (subject) => page.locator(".msg-row").filter({ has: page.locator(".row-subject", { hasText: exactly(subject) }) });
const text = (sel) => page.locator(sel).first().innerText();
const items = () => page.evaluate(() => window.orvantaBench.views.shell.state.page.items);
const listCalls = async () => (await bench.calls("list_messages")).filter((c) => c.args.query.limit !== 1);
const heading = (title) => page.waitForFunction((t) => document.querySelector(".list h1")?.textContent === t, title);
async function inbox() {
  await page.click('[data-key="role:inbox:*"]');
  await heading(zh.unified);
  await page.evaluate(() => {
    const el = document.querySelector(".list-body");
    el.scrollTop = 0;
    el.dispatchEvent(new Event("scroll"));
  });
  await rows().first().waitFor();
}
async function openMore() {
  if (!(await page.locator(`[data-key="folder:${alice}:Projects"]`).count())) await page.click(".more-toggle");
  await page.waitForSelector(`[data-key="folder:${alice}:Projects"]`);
}
// Types a search and waits until the list has drawn its answer.
async function search(query) {
  if (!(await page.locator(".search-box").count())) await page.click(".search-btn");
  await bench.mark();
  await page.fill(".search-box input", query);
  const call = await eventually(`the search ${query}`, async () => (await listCalls()).find((c) => c.args.query.search === query && c.ok));
  // The page shows what the command answered.
  const ids = call.answer.items.map((m) => m.id);
  await page.waitForFunction((want) => JSON.stringify(window.orvantaBench.views.shell.state.page.items.map((m) => m.id)) === want, JSON.stringify(ids));
}

before(async () => {
  bench = await openBench({ start: () => startNativeHost(["--mail"]) });
  page = bench.page;
  page.setDefaultTimeout(20_000);
  zh = bench.dictionaries.zh;
  mail = bench.server.mail;
  alice = mail.users.find((u) => u.login === "alice@example.test").accountId;
  bob = mail.users.find((u) => u.login === "bob@example.test").accountId;
  const { DEFAULT_SETTINGS } = await loadSource("src/shell/settings.ts");
  await control("/__bench/seed", { settings: { ...DEFAULT_SETTINGS, language: "zh", theme: "light" } });
  await page.goto(bench.server.url + "/");
  await rows().first().waitFor();
});

after(async () => {
  await bench?.close();
});

test("sidebar: unified and per-account mailboxes with the server's unread counts", async () => {
  const [aliceUnread, bobUnread] = [await unseen("alice@example.test", "INBOX"), await unseen("bob@example.test", "INBOX")];
  const badge = async (key) => Number((await page.locator(`[data-key="${key}"] .badge`).innerText()).trim());
  assert.equal(await badge(`role:inbox:${alice}`), aliceUnread);
  assert.equal(await badge(`role:inbox:${bob}`), bobUnread);
  assert.equal(await badge("role:inbox:*"), aliceUnread + bobUnread);
  // One account's inbox: only its letters, the account named in the subtitle.
  await page.click(`[data-key="role:inbox:${bob}"]`);
  await page.waitForFunction(() => document.querySelector(".subtitle")?.textContent.startsWith("bob@example.test · "));
  const bobRows = await items();
  assert.ok(bobRows.length > 0 && bobRows.every((m) => m.accountId === bob));
  // The account's own folders in the more section.
  await openMore();
  await page.click(`[data-key="folder:${alice}:Projects"]`);
  await heading("Projects");
  await row("会议纪要：产品路线图").waitFor();
  assert.ok((await items()).every((m) => m.folderId === `${alice}:Projects`));
  assert.equal(await badge(`folder:${alice}:Projects`), await unseen("alice@example.test", "Projects"));
  // The letters snoozed after the first sync wait in their own view.
  await page.click('[data-key="snoozed"]');
  await heading(zh.snoozed);
  await page.waitForFunction(() => window.orvantaBench.views.shell.state.page.items.length > 0 && window.orvantaBench.views.shell.state.page.items.every((m) => m.snoozeUntil));
  assert.deepEqual((await items()).map((m) => m.subject).sort(), ["Quarterly planning 6", "Server maintenance window 20"]);
  await page.click(`[data-key="folder:${bob}:Travel"]`);
  await heading("Travel");
  await row("Trip itinerary 1").waitFor();
  await inbox();
  await page.waitForFunction(() => document.querySelector(".subtitle")?.textContent.includes("·"));
  await bench.shot("mail-light");
});

test("search: operators, a date range and a CJK term over the synced mail", async () => {
  await inbox();
  await search("from:chen.jing");
  const names = await page.locator(".row-name").allInnerTexts();
  assert.ok(names.length > 0 && names.every((n) => n === "Chen Jing"), names.join());
  // Carol's unread letters: the last turn of the Offsite thread only.
  await search("from:carol is:unread");
  assert.deepEqual((await items()).map((m) => m.subject), ["Re: Offsite agenda for Friday"]);
  await search("has:attachments from:chen.jing");
  assert.ok((await items()).some((m) => m.subject === "季度预算评审会议"));
  assert.equal(await page.locator(".msg-row .clip").count(), await rows().count());
  // A date range of two days, five days back (days begin at midnight UTC+8).
  const day = (ms) => new Date(ms + 8 * 3600_000).toISOString().slice(0, 10);
  const since = day(mail.corpusBase - 5 * 86_400_000);
  const before = day(mail.corpusBase - 3 * 86_400_000);
  const start = Date.parse(`${since}T00:00:00+08:00`);
  const end = Date.parse(`${before}T00:00:00+08:00`);
  await search(`since:${since} before:${before}`);
  const found = await items();
  assert.ok(found.length > 5, String(found.length));
  assert.ok(found.every((m) => m.date >= start && m.date < end), found.map((m) => m.date).join());
  // Generated letter i is dated corpusBase - (i + 1) * 150 min: one in the middle of the range.
  const middle = Math.round((mail.corpusBase - (start + end) / 2) / 9_000_000) - 1;
  assert.ok(found.some((m) => m.subject.endsWith(` ${middle}`)), `letter ${middle}`);
  // CJK: a two-character term and a longer one, in subject and body.
  await search("预算");
  assert.deepEqual((await items()).map((m) => m.subject), ["季度预算评审会议"]);
  await search("产品路线图");
  assert.deepEqual((await items()).map((m) => m.subject), ["会议纪要：产品路线图"]);
  await search("駅の近く");
  assert.deepEqual((await items()).map((m) => m.subject), ["出張の予定について"]);
  await bench.shot("mail-search-cjk");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".search-box", { state: "detached" });
});

test("list: pinned first, threads and flat rows, single, range and select-all, paging to the oldest letter", async () => {
  await inbox();
  const groups = await page.locator(".group-head .group-label").allInnerTexts();
  assert.equal(groups[0], zh.groupPinned);
  const pinned = await page.locator(".msg-row.pinned, .msg-row").evaluateAll((els) => els.slice(0, 2).map((e) => e.querySelector(".row-subject").textContent));
  assert.deepEqual(pinned.sort(), ["Design review notes 4", "Quarterly planning 18"]);
  // Snoozed letters wait in their own view.
  assert.equal(await row("Quarterly planning 6").count(), 0);
  // Read rows carry no unread mark; unread ones do.
  const marks = await rows().evaluateAll((els) => els.map((e) => [e.classList.contains("unread"), getComputedStyle(e.querySelector(".dot")).backgroundColor, !!e.querySelector(".unread-dot")]));
  for (const [unread, background, dot] of marks) {
    assert.equal(dot, unread);
    assert.equal(background, "rgba(0, 0, 0, 0)", "the dot's holder draws nothing itself");
  }
  // The Bob thread: one row of three letters; flat, three rows.
  const offsite = () => page.locator(".msg-row", { hasText: "Offsite agenda for Friday" });
  assert.equal(await offsite().count(), 1);
  assert.equal((await offsite().locator(".thread-count").innerText()).trim(), "3");
  await page.evaluate(() => window.orvantaBench.patchSettings({ threaded: false }));
  await page.waitForFunction(() => [...document.querySelectorAll(".msg-row")].filter((r) => r.textContent.includes("Offsite agenda for Friday")).length === 3);
  await page.evaluate(() => window.orvantaBench.patchSettings({ threaded: true }));
  await page.waitForFunction(() => [...document.querySelectorAll(".msg-row")].filter((r) => r.textContent.includes("Offsite agenda for Friday")).length === 1);
  // Selection: one, a range with Shift, one more, then all.
  const ids = await rows().evaluateAll((els) => els.map((e) => e.dataset.id));
  await page.click(`.msg-row[data-id="${ids[2]}"] .row-main`);
  await page.waitForSelector(`.msg-row.active[data-id="${ids[2]}"]`);
  await page.click(`.msg-row[data-id="${ids[5]}"] .row-main`, { modifiers: ["Shift"] });
  await page.waitForSelector(".batch-bar");
  assert.equal(await text(".batch-count"), zh.selectedCount.replace("{n}", "4"));
  await page.click(`.msg-row[data-id="${ids[7]}"] .check`);
  assert.equal(await text(".batch-count"), zh.selectedCount.replace("{n}", "5"));
  await page.focus(".list-body");
  await page.keyboard.press("Control+a");
  // All: every loaded row, the first page of 50.
  assert.equal(await text(".batch-count"), zh.selectedCount.replace("{n}", String((await items()).length)));
  await bench.shot("mail-selection");
  await page.click(".batch-bar .link-btn");
  await page.waitForSelector(".batch-bar", { state: "detached" });
  // Scrolling to the end fetches the next pages until the oldest Inbox letter shows.
  await bench.mark();
  const oldest = row("Build failed on main 279");
  for (let i = 0; i < 10 && !(await oldest.count()); i++) {
    const loaded = await page.evaluate(() => {
      const el = document.querySelector(".list-body");
      el.scrollTop = el.scrollHeight;
      el.dispatchEvent(new Event("scroll"));
      return window.orvantaBench.views.shell.state.page.items.length;
    });
    await page.waitForFunction((n) => {
      const { page } = window.orvantaBench.views.shell.state;
      return page.items.length > n || page.items.length >= page.total;
    }, loaded);
    // The appended rows are drawn before the next scroll to the end.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  await oldest.waitFor();
  const offsets = (await listCalls()).filter((c) => c.args.query.mailbox.kind === "role").map((c) => c.args.query.offset);
  assert.ok(offsets.includes(50) && offsets.includes(100), offsets.join());
  assert.ok((await rows().count()) < 40, "only the rows in view are drawn");
  await bench.shot("mail-list-end");
});

test("reader: a message with its attachment, a thread, and a quick reply that arrives in Dovecot", async () => {
  await inbox();
  await row("季度预算评审会议").locator(".row-main").click();
  await page.waitForSelector(".card.open .body-frame");
  assert.equal(await text(".reader-head h2"), "季度预算评审会议");
  assert.ok((await text(".att-tile")).includes("budget.csv"));
  const body = page.frameLocator(".card.open .body-frame").locator("body");
  await eventually("the body", async () => (await body.innerText()).includes("请在周五之前查看预算表"));
  // The thread: three cards, the latest open.
  await page.locator(".msg-row", { hasText: "Offsite agenda for Friday" }).locator(".row-main").click();
  await page.waitForFunction(() => document.querySelector(".reader-head h2")?.textContent === "Re: Offsite agenda for Friday");
  assert.equal(await text(".reader-head .subtitle"), zh.messageCount.replace("{n}", "3"));
  assert.equal(await page.locator(".card.collapsed").count(), 2);
  await eventually("the latest body", async () => (await page.frameLocator(".card.open .body-frame").locator("body").innerText()).includes("can you confirm the room?"));
  await bench.shot("mail-reader-thread");
  // Quick reply to Carol's latest letter, sent through the SMTP server into her mailbox.
  await page.click(`.reply-bar .pill:has-text("${zh.toolReply}")`);
  await page.waitForSelector(".quick-reply");
  assert.equal(await page.inputValue(".qr-field input"), "Carol Reed <carol@example.test>");
  await page.locator(".qr-editor").click();
  await page.keyboard.type("Room 4B is booked, 会议室已订好。");
  await bench.shot("mail-quick-reply");
  await page.keyboard.press("Control+Enter");
  await page.waitForSelector(".quick-reply", { state: "detached" });
  const sent = await eventually("the SMTP transaction", async () => (await get("/__bench/mail/smtp_received")).find((m) => m.data.includes("Re: Offsite agenda for Friday")));
  assert.equal(sent.authLogin, "alice@example.test");
  assert.deepEqual(sent.rcptTo, ["carol@example.test"]);
  assert.match(sent.data, /In-Reply-To: <offsite-3@bench\.example>/);
  const arrived = await eventually("the reply in Carol's INBOX", async () => (await serverMessages("carol@example.test", "INBOX")).find((m) => m.subject === "Re: Offsite agenda for Friday"));
  assert.ok(!arrived.flags.includes("\\Seen"));
  // Alice's copy is filed in her Sent folder on the server.
  await eventually("the copy in alice's Sent", async () => (await serverMessages("alice@example.test", "Sent")).some((m) => m.messageId === arrived.messageId));
});

test("message actions reach the server: a star, then the archive", async () => {
  await inbox();
  const subject = "Security audit findings 11";
  const onServer = async (mailbox) => (await serverMessages("alice@example.test", mailbox)).find((m) => m.subject === subject);
  await row(subject).locator(".row-main").click();
  await page.waitForFunction((s) => document.querySelector(".reader-head h2")?.textContent === s, subject);
  await page.keyboard.press("s");
  await eventually("the star on the server", async () => (await onServer("INBOX"))?.flags.includes("\\Flagged"));
  await page.keyboard.press("e");
  await row(subject).waitFor({ state: "detached" });
  await eventually("the letter in Archive", () => onServer("Archive"));
  assert.equal(await onServer("INBOX"), undefined);
});

test("a move the server refuses comes back with the failure shown", async () => {
  // A folder the account knows that is then removed on the server behind its back.
  await doveadm("mailbox", "create", "-u", "alice@example.test", "Old");
  await control("/__bench/sync", { accountId: alice });
  await openMore();
  await page.waitForSelector(`[data-key="folder:${alice}:Old"]`);
  await doveadm("mailbox", "delete", "-u", "alice@example.test", "Old");
  await inbox();
  const subject = "Hiring update 10";
  await row(subject).locator(".row-main").click();
  await page.waitForFunction((s) => document.querySelector(".reader-head h2")?.textContent === s, subject);
  await page.evaluate((to) => window.dispatchEvent(new CustomEvent("mail:reader-cmd", { detail: `move:${to}` })), `${alice}:Old`);
  await row(subject).waitFor({ state: "detached" });
  // The server's refusal: the row is back, the failure is shown, the folder is gone.
  const failed = zh.opFailed.split("{e}")[0].trim();
  await page.waitForFunction((t) => document.querySelector(".toast-host")?.textContent.includes(t), failed);
  await row(subject).waitFor();
  await bench.shot("mail-move-refused");
  await page.waitForSelector(`[data-key="folder:${alice}:Old"]`, { state: "detached" });
  assert.ok((await serverMessages("alice@example.test", "INBOX")).some((m) => m.subject === subject));
});

test("dark theme redraws the main window over real mail", async () => {
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "dark" }));
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  await inbox();
  await page.locator(".msg-row", { hasText: "Offsite agenda for Friday" }).locator(".row-main").click();
  await page.waitForSelector(".card.open .body-frame");
  await new Promise((r) => setTimeout(r, 300));
  await bench.shot("mail-dark");
  assert.deepEqual(bench.violations, []);
});
