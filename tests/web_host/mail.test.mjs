// Browser tests of the main window over real mail: the native bench host in mail
// mode (Dovecot and the SMTP server of the test fixture, a corpus of about 370
// letters over two accounts synced by the engine), in Debian's Chromium. Mailbox
// navigation with the server's unread counts, list threading, selection and
// paging, search operators and a CJK term, the reader on a message and a thread,
// a quick reply that arrives in the recipient's Dovecot mailbox, and a move the
// server refuses rolling back. Then: menu commands once the reader is closed, a typed
// quick reply kept as a draft when another thread opens, draft cards of a thread
// (delete, send, edit and send), blocking from the toolbar and a row's menu, snoozing
// from the batch bar, and a hostile letter delivered over LMTP shown through the
// native sanitiser and the body frame with a counting remote web host. Screenshots of
// the light and dark main window go to ORVANTA_WEB_SHOTS.
//
// Environment: ORVANTA_WEB_HOST (the host program), ORVANTA_WEB_DIST_TEST, ORVANTA_WEB_SHOTS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { focusWithin, listShows, openBench, startNativeHost, startRemoteHost, toastWaiter, violationsArrived } from "../../desktop/web/tests/browser/bench_page.mjs";
import { loadSource } from "../../desktop/web/tests/serve.mjs";

let bench;
let page;
// Waits for the next toast of a kind with a text (toasts in the order they came).
const toast = toastWaiter(() => page);
let remote;
let scratch;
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
const STAMP = Date.now().toString(36);
// Delivers a letter into alice's INBOX over LMTP (into `folder` when given, moved there
// by doveadm) and runs one sync round of her account.
async function deliverToAlice(letters) {
  for (const { raw } of letters) await control("/__bench/mail/deliver", { login: "alice@example.test", raw });
  for (const folder of new Set(letters.map((l) => l.folder).filter(Boolean))) {
    await doveadm("move", "-u", "alice@example.test", folder, "mailbox", "INBOX", "header", "X-Bench-Folder", folder);
  }
  await control("/__bench/sync", { accountId: alice });
}
// A raw letter; `folder` is where deliverToAlice moves it.
function letter({ from, to = "Alice Liddell <alice@example.test>", subject, id, refs = [], date = Date.now(), type = "text/plain", body, folder }) {
  const head = [`From: ${from}`, `To: ${to}`, `Subject: ${subject}`, `Date: ${new Date(date).toUTCString()}`, `Message-ID: <${id}>`];
  if (refs.length) head.push(`In-Reply-To: <${refs.at(-1)}>`, `References: ${refs.map((r) => `<${r}>`).join(" ")}`);
  if (folder) head.push(`X-Bench-Folder: ${folder}`);
  head.push("MIME-Version: 1.0", `Content-Type: ${type}; charset=UTF-8`, "Content-Transfer-Encoding: 8bit");
  return { folder, raw: `${head.join("\r\n")}\r\n\r\n${body.replace(/\n/g, "\r\n")}\r\n` };
}
const heading2 = (subject) => page.waitForFunction((s) => document.querySelector(".reader-head h2")?.textContent === s, subject);
async function openRow(subject) {
  await row(subject).locator(".row-main").click();
  await heading2(subject);
}

// The letters of the later tests, delivered in one go (one sync round): a thread of
// Carol's with three drafts of alice's in her Drafts folder, and a hostile letter.
const VENUE = { subject: `Venue shortlist ${STAMP}`, root: `venue-${STAMP}@bench.example` };
const HOSTILE = `Special offer ${STAMP}`;
function extraLetters() {
  const { subject, root } = VENUE;
  const base = Date.now() - 30 * 60_000;
  const draft = (n, body, minutes) =>
    letter({ from: "Alice Liddell <alice@example.test>", to: "Carol Reed <carol@example.test>", subject: `Re: ${subject}`, id: `venue-${STAMP}-draft-${n}@bench.example`, refs: [root], date: base + minutes * 60_000, body, folder: "Drafts" });
  const far = remote.url;
  const html =
    `<html><head><style>@import url(${far}/import.css); .x { background: u\\72l(${far}/sheet.png) }</style></head><body>` +
    `<p>Quarterly <b>offer</b> inside.</p>` +
    `<script>parent.__pwned = "script"; fetch("${far}/script")</script>` +
    `<img id="pic" alt="pic" src="${far}/blocked.png" onerror="parent.__pwned='onerror'">` +
    `<svg onload="parent.__pwned='svg'"><image href="${far}/svg.png"/></svg>` +
    `<div class="x" style="background:u\\72l(${far}/escaped.png)">escaped</div>` +
    `<div style="background-image:\\75 rl(&quot;${far}/entity.png&quot;)">entity</div>` +
    `<a id="js" href="javascript:parent.__pwned='js'">js</a> <a id="top" href="${far}/nav" target="_top">top</a>` +
    `<form action="${far}/form"><button id="sub">Go</button></form>` +
    `<iframe src="${far}/frame"></iframe><link rel="stylesheet" href="${far}/style.css"><meta http-equiv="refresh" content="0;url=${far}/refresh">` +
    `</body></html>`;
  return [
    letter({ from: "Carol Reed <carol@example.test>", subject, id: root, date: base, body: "Two venues are left: the lake house and the old mill. Which one?" }),
    draft("a", "An older draft to throw away.", 5),
    draft("b", "The lake house, please.", 6),
    draft("c", "Both work; I lean towards the mill.", 7),
    letter({ from: "Promo <promo@spam.example>", subject: HOSTILE, id: `hostile-${STAMP}@bench.example`, type: "text/html", body: html }),
  ];
}
let delivered;
const deliverExtra = () => (delivered ??= deliverToAlice(extraLetters()));

// Waits (bounded, about 20 s) for a condition the servers reach on their own time,
// asking every `every` ms (each doveadm probe costs a process of its own).
async function eventually(what, probe, every = 100) {
  for (let i = 0; i < 20_000 / every; i++) {
    const v = await probe();
    if (v) return v;
    await new Promise((r) => setTimeout(r, every));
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
  await listShows(page, { mailbox: { kind: "role", role: "inbox" }, search: "" });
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
  scratch = mkdtempSync(join(tmpdir(), "orvanta-mail-test-"));
  // A remote web host for the images of the hostile letter; its certificate is its own.
  remote = await startRemoteHost(scratch);
  bench = await openBench({ start: () => startNativeHost(["--mail"]), chromiumArgs: ["--ignore-certificate-errors"] });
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
  await remote?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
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
  // The title changes with the choice, the rows when the account's list has answered.
  await page.waitForFunction(
    (id) => {
      const shown = window.orvantaBench.views.shell.state.page.items;
      return shown.length > 0 && shown.every((m) => m.accountId === id);
    },
    bob,
  );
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
  // The reader shows the message asked for, not the one open before.
  await openRow("季度预算评审会议");
  await page.waitForSelector(".card.open .body-frame");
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
  await toast("", failed);
  await row(subject).waitFor();
  await bench.shot("mail-move-refused");
  await page.waitForSelector(`[data-key="folder:${alice}:Old"]`, { state: "detached" });
  assert.ok((await serverMessages("alice@example.test", "INBOX")).some((m) => m.subject === subject));
});

test("with the reader closed, the menu's commands on a message do nothing", async () => {
  await inbox();
  await openRow("Release checklist 1");
  await page.click(`.toolbar button[aria-label="${zh.toolCloseReader}"]`);
  await page.waitForSelector(".reader .empty");
  await bench.mark();
  for (const id of ["mark-spam", "export-eml", "export-html", "block-domain"]) await bench.emit(`menu://${id}`);
  // Events are handled in order: once the next one's call arrived, the ones before it ran.
  await bench.callOf("list_messages", () => bench.emit("menu://go-inbox"));
  assert.deepEqual(await bench.calls("mark_spam"), []);
  assert.deepEqual(await bench.calls("plugin:dialog|save"), []);
  assert.equal(await page.locator(".block-dialog").count(), 0);
  await row("Release checklist 1").waitFor();
});

test("text typed into a quick reply is kept as a draft when another thread opens", async () => {
  await inbox();
  await openRow("Release checklist 1");
  await page.click(`.reply-bar .pill:has-text("${zh.toolReply}")`);
  await page.waitForSelector(".quick-reply .qr-editor");
  await focusWithin(page, ".qr-editor");
  await page.keyboard.type("Half of the list is done, 其余明天完成。");
  const saved = await bench.callOf("save_draft", () => row("季度预算评审会议").locator(".row-main").click());
  assert.equal(saved.ok, true, JSON.stringify(saved.answer));
  assert.equal(saved.args.draft.subject, "Re: Release checklist 1");
  assert.equal(saved.args.draft.text, "Half of the list is done, 其余明天完成。");
  await page.waitForSelector(".quick-reply", { state: "detached" });
  // The store has it: the Drafts view lists it with what was typed.
  await bench.emit("menu://go-drafts");
  await heading(zh.drafts);
  const kept = page.locator(`.msg-row[data-id="local:${saved.answer}"]`);
  await kept.waitFor();
  assert.match(await kept.innerText(), /Re: Release checklist 1[\s\S]*Half of the list is done/);
  await inbox();
});

test("draft cards of a thread: delete, send from the card, and edit in the quick reply then send", async () => {
  const { subject, root } = VENUE;
  await deliverExtra();
  await inbox();
  // The reader is headed by the thread's latest letter: a draft.
  await row(subject).locator(".row-main").click();
  await heading2(`Re: ${subject}`);
  await page.waitForFunction(() => document.querySelectorAll(".reader .draft-card").length === 3);
  const card = (text) => page.locator(".draft-card", { hasText: text });
  assert.match(await card("An older draft").innerText(), new RegExp(`${zh.draftLabel}[\\s\\S]*Carol Reed`));
  await page.evaluate(() => (document.querySelector(".reader-body").scrollTop = 1e6));
  await bench.shot("mail-reader-draft-cards");
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "dark" }));
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark" && !document.documentElement.classList.contains("theme-anim"));
  await bench.shot("mail-reader-draft-cards-dark");
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "light" }));
  // Delete: the draft goes to the server's Trash.
  const trash = await bench.callOf("trash", () => card("An older draft").locator(".draft-delete").click());
  assert.equal(trash.ok, true, JSON.stringify(trash.answer));
  await card("An older draft").waitFor({ state: "detached" });
  await eventually("the deleted draft in Trash", async () => (await serverMessages("alice@example.test", "Trash")).some((m) => m.messageId?.includes(`venue-${STAMP}-draft-a@`)), 500);
  // Send from the card: the draft as stored on the server goes to Carol.
  const sent = await bench.callOf("send", () => card("The lake house").locator(".draft-send").click());
  assert.equal(sent.ok, true, JSON.stringify(sent.answer));
  assert.equal(sent.args.draft.replyToMessageId, (await page.evaluate(() => window.orvantaBench.views.shell.state.thread.find((m) => !m.messageIdHeader?.includes("draft"))?.id)));
  await eventually("the card's draft at the SMTP server", async () => (await get("/__bench/mail/smtp_received")).some((m) => m.data.includes("The lake house, please.")));
  // The sent copy joins the thread from the Sent folder and the cards above the
  // drafts fold, which moves the draft cards: the next click waits for that.
  await page.waitForFunction(() => {
    const s = window.orvantaBench.views.shell.state;
    const sent = new Set(s.folders.filter((f) => f.role === "sent").map((f) => f.id));
    return (s.thread ?? []).some((m) => sent.has(m.folderId));
  });
  // Edit: the quick reply takes the draft with its subject; what is sent is the edited draft.
  await card("I lean towards the mill").locator(".draft-edit").click();
  await page.waitForSelector(".quick-reply .qr-subject-input");
  assert.equal(await page.inputValue(".qr-subject-input"), `Re: ${subject}`);
  assert.equal(await page.inputValue(".qr-field:has(.qr-subject-input) + .qr-field input"), "Carol Reed <carol@example.test>");
  assert.equal(await page.locator(".qr-editor").innerText(), "Both work; I lean towards the mill.");
  await page.fill(".qr-subject-input", `Re: ${subject} (decided)`);
  await page.locator(".qr-editor").click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(" The mill it is.");
  await bench.shot("mail-quick-reply-draft");
  await page.keyboard.press("Control+Enter");
  await page.waitForSelector(".quick-reply", { state: "detached" });
  const smtp = await eventually("the edited draft at the SMTP server", async () => (await get("/__bench/mail/smtp_received")).find((m) => m.data.includes(`Subject: Re: ${subject} (decided)`)));
  assert.deepEqual(smtp.rcptTo, ["carol@example.test"]);
  assert.match(smtp.data, /I lean towards the mill\. The mill it is\./);
  assert.match(smtp.data, new RegExp(`In-Reply-To: <${root.replace(/\./g, "\\.")}>`));
});

test("block from the reader's toolbar and from a row's menu; snooze from the batch bar", async () => {
  await inbox();
  await openRow("Weekly status report 0");
  // The dialog asks the store what each scope would block.
  const previews = async (open) => {
    await bench.mark();
    await open();
    const calls = await bench.waitCall("preview_block", 2);
    assert.ok(calls.every((c) => c.ok), JSON.stringify(calls));
    return Object.fromEntries(calls.map((c) => [c.args.scope, c.answer]));
  };
  const preview = await previews(() => page.click(`.toolbar button[aria-label="${zh.toolBlock}"]`));
  assert.equal(preview.address.pattern, "chen.jing@example.org");
  assert.equal(preview.domain.pattern, "@example.org");
  assert.ok(preview.address.existingCount > 1, JSON.stringify(preview));
  await page.waitForSelector(".block-dialog");
  await page.click(".block-dialog .dialog-foot .ghost");
  await page.waitForSelector(".block-dialog", { state: "detached" });
  await row("Release checklist 1").click({ button: "right" });
  await page.waitForSelector(".row-menu");
  const fromRow = await previews(() => page.click(`.row-menu > button:has-text("${zh.blockSender}")`));
  assert.equal(fromRow.address.pattern, "priya@example.net");
  await page.waitForSelector(".block-dialog");
  await page.click(".block-dialog .dialog-foot .ghost");
  await page.waitForSelector(".block-dialog", { state: "detached" });
  // Two rows snoozed at once from the batch bar.
  const picked = ["Weekly status report 0", "Release checklist 1"];
  for (const s of picked) await row(s).locator(".check").click();
  await page.waitForSelector(".batch-bar");
  await page.click(`.batch-bar button[aria-label="${zh.toolSnooze}"]`);
  await page.waitForSelector(".snooze-picker");
  const snooze = await bench.callOf("snooze", () => page.click('.snooze-picker [data-id="tomorrow8"]'));
  assert.equal(snooze.ok, true, JSON.stringify(snooze.answer));
  assert.equal(snooze.args.messageIds.length, 2);
  for (const s of picked) await row(s).waitFor({ state: "detached" });
  await page.click('[data-key="snoozed"]');
  await heading(zh.snoozed);
  for (const s of picked) await row(s).waitFor();
  await inbox();
});

test("a hostile letter from Dovecot through the native sanitiser and the body frame: no script, nothing remote until allowed", async () => {
  const subject = HOSTILE;
  await deliverExtra();
  await inbox();
  await openRow(subject);
  const frame = page.frameLocator(".card.open .body-frame");
  await frame.locator("b").waitFor();
  assert.equal(await frame.locator("body").locator("script, style, [onerror], [onload], iframe, form, link, meta").count(), 0);
  await frame.locator("#js").click().catch(() => undefined);
  await frame.locator("#top").click().catch(() => undefined);
  // Whatever the clicks set off has been refused and reported by now.
  await violationsArrived(page, bench.violations);
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
  assert.deepEqual(remote.hits, [], "no request left the page while remote images are blocked");
  assert.equal(new URL(page.url()).origin, bench.server.url);
  await page.waitForSelector(".remote-bar");
  await bench.shot("mail-hostile-blocked");
  // Allowed on request: the picture loads, and nothing else does.
  await bench.callOf("load_remote_images", () => page.click(`.remote-bar .link-btn:has-text("${zh.showImages}")`));
  await eventually("the allowed picture", () => remote.hits.includes("/blocked.png"));
  // Every picture of the letter has loaded or failed, and every refusal is reported.
  await eventually("the letter's pictures", () => page.frameLocator(".card.open .body-frame").locator("body").evaluate(() => [...document.images].every((i) => i.complete)));
  await violationsArrived(page, bench.violations);
  assert.deepEqual(remote.hits, ["/blocked.png"]);
  assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
});

test("dark theme redraws the main window over real mail", async () => {
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "dark" }));
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  await inbox();
  await page.locator(".msg-row", { hasText: "Offsite agenda for Friday" }).locator(".row-main").click();
  await heading2("Re: Offsite agenda for Friday");
  await eventually("the latest body", async () => (await page.frameLocator(".card.open .body-frame").locator("body").innerText()).includes("can you confirm the room?"));
  await bench.shot("mail-dark");
  assert.deepEqual(bench.violations, []);
});
