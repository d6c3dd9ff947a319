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
  await eventually(`the search ${query}`, async () => (await listCalls()).some((c) => c.args.query.search === query && c.ok));
  await page.waitForFunction(() => !document.querySelector(".skeleton"));
  await new Promise((r) => setTimeout(r, 200));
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
  await page.click(`[data-key="folder:${bob}:Travel"]`);
  await heading("Travel");
  await row("Trip itinerary 1").waitFor();
  await inbox();
  await page.waitForFunction(() => document.querySelector(".subtitle")?.textContent.includes("·"));
  await bench.shot("mail-light");
});
