// Browser tests of the compose window, the sending around it, the add-account wizard
// and two settings round trips against the native bench host in its mail mode: the
// real dispatcher and engine behind the page, Dovecot and the SMTP server of the test
// fixture behind the engine. A message goes out and lands in the recipient's Dovecot
// inbox with its pasted attachment; an undone send never reaches the SMTP server; a
// scheduled send goes out when due (the page's clock is set back so that "in an hour"
// falls due seconds later); a send the SMTP server refuses shows its failure and goes
// out on retry; the wizard's wrong password gives the native failure text and the
// right one adds the account whose mail then shows; a signature, a block rule and a
// mail rule round-trip through the real commands; a quick reply with a pasted file
// goes through the send path (undo bar, outbox) signed with that signature.
// Screenshots go to ORVANTA_WEB_SHOTS.
//
// Environment: ORVANTA_WEB_HOST (the host program), ORVANTA_WEB_DIST_TEST, ORVANTA_WEB_SHOTS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { focusWithin, openBench, startNativeHost, toastWaiter } from "../../desktop/web/tests/browser/bench_page.mjs";

let b;
let page;
let en;
let mail;
const STAMP = Date.now().toString(36);
const ALICE = "alice@example.test";
const BOB = "bob@example.test";
// A user with a mailbox on the servers and no account yet.
const CAROL = "carol@example.test";

const text = (sel) => page.locator(sel).innerText();
const get = async (path) => {
  const res = await fetch(b.server.url + path);
  const body = await res.text();
  assert.equal(res.status, 200, `${path}: ${body}`);
  return JSON.parse(body);
};
const control = async (path, body) => {
  const res = await b.post(path, body);
  assert.ok(res.ok, `${path}: ${await res.text()}`);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it gives a truthy value.
async function until(probe, what, tries = 300) {
  for (let i = 0; i < tries; i++) {
    const v = await probe();
    if (v) return v;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}`);
}

// The messages of one Dovecot mailbox, and the one whose text holds `needle`.
const mailbox = (login, name = "INBOX") => get(`/__bench/mail/messages?login=${encodeURIComponent(login)}&mailbox=${encodeURIComponent(name)}`);
const findIn = (list, needle) => list.find((m) => JSON.stringify(m).includes(needle));
const arrived = (login, needle) => until(async () => findIn(await mailbox(login), needle), `"${needle}" in ${login}'s inbox`);
const received = () => get("/__bench/mail/smtp_received");

const toast = toastWaiter(() => page);

async function compose(to, subject, body) {
  await page.click(`.list .pane-top button[aria-label="${en.compose}"]`);
  await page.waitForSelector(".compose");
  await page.click(".cw-recipients .chip-input");
  await page.keyboard.type(to);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelectorAll(".cw-recipients .chip").length === 1);
  await page.fill(".cw-subject", subject);
  await page.click(".cw-editor");
  await page.keyboard.press("Control+Home");
  await page.keyboard.type(body);
}

// The sidebar's Scheduled entry, under "More" while nothing is scheduled ahead.
async function showScheduled() {
  if (!(await page.locator('[data-key="scheduled"]').count())) await page.click(".more-toggle");
  await page.click('[data-key="scheduled"]');
  await page.waitForSelector(".scheduled-view");
}

// The settings dialog from the sidebar's footer, on one tab.
async function openSettings(tab) {
  await page.click(`.sidebar-foot button[aria-label="${en.settings}"]`);
  await page.waitForSelector(".settings-dialog");
  await page.click(`[data-tab="${tab}"]`);
}

async function showInbox() {
  await page.click('[data-key="role:inbox:*"]');
  await page.waitForSelector(".list .msg-row");
}

before(async () => {
  b = await openBench({ start: () => startNativeHost(["--mail"]) });
  page = b.page;
  en = b.dictionaries.en;
  mail = b.server.mail;
  await page.goto(b.server.url + "/");
  await page.waitForSelector(".workspace");
  await page.evaluate(() => window.orvantaBench.patchSettings({ language: "en" }));
  await page.waitForSelector(".list .msg-row");
});

after(async () => {
  assert.deepEqual(b?.violations ?? [], []);
  await b?.close();
});

test("a new message with a pasted file goes out through the SMTP server into the recipient's inbox", async () => {
  const subject = `Launch notes ${STAMP}`;
  await b.mark();
  await compose(BOB, subject, "Hello Bob, the notes are attached.");
  // A pasted file that is no image is stored by the native side and attached by its path.
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["agenda: ship on Friday\n"], "notes.txt", { type: "text/plain" }));
    document.querySelector(".cw-editor").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await page.waitForSelector(".att-chip");
  assert.match(await text(".att-chip"), /notes\.txt/);
  const [pasted] = await b.waitCall("save_pasted_file");
  assert.equal(pasted.ok, true, JSON.stringify(pasted.answer));
  await b.shot("host-compose-light");
  await page.click(".cw-send");
  await page.waitForSelector(".compose", { state: "detached" });
  const [send] = await b.waitCall("send");
  assert.equal(send.ok, true, JSON.stringify(send.answer));
  await toast("success", en.sendSucceeded);
  await page.waitForSelector(".send-bar", { state: "detached" });
  const got = await arrived(BOB, subject);
  assert.equal(got.subject, subject);
  // What the SMTP server took: from alice's login, to bob, with the text and the file.
  const smtp = findIn(await received(), subject);
  assert.equal(smtp.authLogin, ALICE);
  assert.deepEqual(smtp.rcptTo, [BOB]);
  assert.match(smtp.data, /Hello Bob, the notes are attached\./);
  assert.match(smtp.data, /filename="?notes\.txt/);
  assert.match(smtp.data, /YWdlbmRhOiBzaGlwIG9uIEZyaWRheQo=|agenda: ship on Friday/);
});

test("undo within the delay keeps the mail back and brings the draft again; nothing is sent", async () => {
  const subject = `Take it back ${STAMP}`;
  await page.evaluate(() => window.orvantaBench.patchSettings({ undoSendSeconds: 5 }));
  await b.mark();
  await compose(BOB, subject, "This one should never leave.");
  await page.click(".cw-send");
  const [send] = await b.waitCall("send");
  const { sendAt } = send.answer;
  await page.waitForSelector(".send-bar-pending");
  assert.match(await text(".send-bar-pending"), new RegExp(en.undo));
  await page.click(".send-bar-pending .bar-btn");
  const [cancel] = await b.waitCall("cancel_send");
  assert.equal(cancel.ok, true, JSON.stringify(cancel.answer));
  // The window opens on the draft the answer brings back; on a loaded machine its
  // fields fill a moment after the window shows.
  await page.waitForFunction((s) => document.querySelector(".compose .cw-subject")?.value === s, subject);
  assert.equal(await text(".cw-title"), en.draftTitle);
  assert.equal(await page.inputValue(".cw-subject"), subject);
  assert.deepEqual(await page.$$eval(".cw-recipients .chip", (els) => els.map((e) => e.getAttribute("data-tip"))), [BOB]);
  assert.match(await text(".cw-editor"), /This one should never leave\./);
  assert.equal(await page.locator(".send-bar").count(), 0);
  // Escape keeps it as a draft.
  await page.keyboard.press("Escape");
  const [saved] = await b.waitCall("save_draft");
  assert.equal(saved.ok, true, JSON.stringify(saved.answer));
  await page.waitForSelector(".compose", { state: "detached" });
  // Past the time it would have gone out, a letter sent then goes out in a later pass
  // of the outbox than the one taken back would have: once that letter has arrived, the
  // SMTP server has still not seen the one taken back, and the outbox is empty.
  await until(() => Date.now() > sendAt, "the time it would have gone out");
  await page.evaluate(() => window.orvantaBench.patchSettings({ undoSendSeconds: 0 }));
  const later = `Sent after the undo ${STAMP}`;
  await compose(BOB, later, "This one goes.");
  await page.click(".cw-send");
  await page.waitForSelector(".compose", { state: "detached" });
  await arrived(BOB, later);
  assert.equal(findIn(await received(), subject), undefined);
  assert.equal(findIn(await mailbox(BOB), subject), undefined);
  await page.reload();
  await page.waitForSelector(".list .msg-row");
  const [outbox] = await b.waitCall("list_outbox");
  assert.equal(outbox.ok, true);
  assert.equal(findIn(outbox.answer, subject), undefined);
});

test("a scheduled send waits in the Scheduled view and goes out when due", async () => {
  const subject = `Weekly digest ${STAMP}`;
  // The page's clock runs an hour less eight seconds behind: "in an hour" is due in eight.
  const behind = 3_600_000 - 8_000;
  await page.clock.install({ time: Date.now() - behind });
  await b.mark();
  try {
    await compose(BOB, subject, "Scheduled for later.");
    await page.click(".cw-schedule");
    await page.click('.schedule-menu [data-id="h1"]');
    const [send] = await b.waitCall("send");
    assert.equal(send.ok, true, JSON.stringify(send.answer));
    assert.equal(send.answer.status, "pending");
    await page.waitForSelector(".send-bar-scheduled");
    await toast("success", en.scheduledFor.split("{")[0]);
    await showScheduled();
    const row = page.locator(".outbox-row", { hasText: subject });
    await row.waitFor();
    assert.match(await row.innerText(), new RegExp(`${BOB}[\\s\\S]*${en.pendingScheduled}`));
    await b.shot("host-scheduled-light");
    assert.equal(findIn(await received(), subject), undefined);
    await toast("success", en.sendSucceeded);
    await row.waitFor({ state: "detached" });
    await arrived(BOB, subject);
  } finally {
    // Back to the real time; the timers that fall due meanwhile run once.
    await page.clock.fastForward(behind);
  }
  await showInbox();
});

test("a send the SMTP server refuses shows its failure; retry sends it once the server accepts", async () => {
  const subject = `Refused first ${STAMP}`;
  await control("/__bench/mail/smtp", { reject: { stage: "rcpt", code: 550, text: "5.1.1 Mailbox unavailable here" } });
  await b.mark();
  try {
    await compose(BOB, subject, "Try again later.");
    await page.click(".cw-send");
    await page.waitForSelector(".send-bar-failed");
    assert.match(await text(".send-bar-failed"), /Mailbox unavailable here/);
    // The sticky toast names the failure and offers retry; the Scheduled view counts it.
    await toast("error", "Mailbox unavailable here");
    await showScheduled();
    await page.locator(".outbox-row.failed", { hasText: subject }).waitFor();
    assert.match(await text(".scheduled-view .failed-pill"), new RegExp(`${en.outboxFailed}\\s*1`));
    await b.shot("host-send-failed-light");
  } finally {
    await control("/__bench/mail/smtp", { acceptAll: true });
  }
  await page.click(".send-bar-failed .bar-btn");
  const [retry] = await b.waitCall("retry_send");
  assert.equal(retry.ok, true, JSON.stringify(retry.answer));
  await arrived(BOB, subject);
  await page.waitForSelector(".send-bar", { state: "detached" });
  await page.locator(".outbox-row", { hasText: subject }).waitFor({ state: "detached" });
  // The failure's toast stays until it is dismissed.
  const sticky = page.locator(".toast-error", { hasText: "Mailbox unavailable here" });
  await sticky.locator(".toast-close").click();
  await sticky.waitFor({ state: "detached" });
  await showInbox();
});

// The wizard's other-mail road up to the password step, with the fixture's servers.
async function wizardToPassword(email) {
  await b.emit("menu://add-account");
  await page.waitForSelector(".wizard");
  await page.click('[data-road="other"]');
  await page.fill(".wz-email", email);
  await page.waitForFunction((t) => document.querySelector(".wz-detect")?.textContent.includes(t), en.providerUnknown);
  await page.fill(".server-fields.imap .host", "127.0.0.1");
  await page.fill(".server-fields.imap .port", String(mail.imapPort));
  await page.selectOption(".server-fields.imap .security", "none");
  await page.fill(".server-fields.smtp .host", "127.0.0.1");
  await page.fill(".server-fields.smtp .port", String(mail.smtpPort));
  await page.selectOption(".server-fields.smtp .security", "none");
  await b.shot("host-wizard-servers-light");
  await page.click(".wz-next");
  await page.waitForSelector(".wz-password");
}

test("the add-account wizard on the real servers: a wrong password fails, the right one adds the account and its mail shows", async () => {
  const subject = `Welcome aboard ${STAMP}`;
  await control("/__bench/mail/deliver", {
    login: CAROL,
    raw: `From: Bob Stone <${BOB}>\r\nTo: ${CAROL}\r\nSubject: ${subject}\r\nDate: ${new Date().toUTCString()}\r\nMessage-ID: <welcome-${STAMP}@example.test>\r\n\r\nGlad you are here.\r\n`,
  });
  await b.mark();
  await wizardToPassword(CAROL);
  await b.shot("host-wizard-light");
  await page.fill(".wz-password", "not-carols-password");
  await page.fill(".wz-name", "Carol");
  await page.click(".wz-add");
  const [wrong] = await b.waitCall("add_account");
  assert.equal(wrong.ok, false);
  await page.waitForFunction((m) => document.querySelector(".wz-error")?.textContent.includes(m), wrong.answer);
  await toast("error", wrong.answer);
  await b.shot("host-wizard-error-light");
  // Dark, the same failure.
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "dark" }));
  await page.waitForSelector('html[data-theme="dark"]');
  await page.waitForFunction(() => !document.documentElement.classList.contains("theme-anim"));
  await b.shot("host-wizard-error-dark");
  // The form kept its values; the right password adds the account.
  assert.equal(await page.inputValue(".wz-name"), "Carol");
  await page.fill(".wz-password", "carol-pw");
  await page.click(".wz-add");
  await page.waitForSelector(".wz-finish");
  const [, right] = await b.waitCall("add_account", 2);
  assert.equal(right.ok, true, JSON.stringify(right.answer));
  assert.equal(right.answer.email, CAROL);
  await b.shot("host-wizard-done-dark");
  await page.click(".wz-finish");
  await page.waitForSelector(".wizard", { state: "detached" });
  // Its mail shows in the unified inbox once the account's first sync ran.
  await page.locator(".msg-row", { hasText: subject }).waitFor({ timeout: 30_000 });
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "light" }));
  await page.waitForSelector('html[data-theme="light"]');
});

test("a signature saved in the account editor comes back after a reload and signs a new message", async () => {
  await openSettings("accounts");
  const alice = page.locator(".account-card", { hasText: ALICE }).first();
  await alice.locator(".ae-open").click();
  await page.fill(".ae-signature", "Alice Liddell\nExample Team");
  await b.mark();
  await page.click(".ae-save");
  const [upd] = await b.waitCall("update_account");
  assert.equal(upd.ok, true, JSON.stringify(upd.answer));
  await page.waitForSelector(".account-editor", { state: "detached" });
  await page.click(".settings-close");
  await page.reload();
  await page.waitForSelector(".list .msg-row");
  await page.click(`.list .pane-top button[aria-label="${en.compose}"]`);
  await page.waitForSelector(".compose");
  assert.match(await page.locator(".cw-editor .signature").innerText(), /Alice Liddell\s+Example Team/);
  await b.shot("host-compose-signature-light");
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "dark" }));
  await page.waitForSelector('html[data-theme="dark"]');
  await page.waitForFunction(() => !document.documentElement.classList.contains("theme-anim"));
  await b.shot("host-compose-signature-dark");
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "light" }));
  // Closing saves the signed message as a draft; it is thrown away again.
  await page.click(".cw-close");
  await page.waitForSelector(".compose", { state: "detached" });
});

test("a quick reply goes out through the send path with the account's signature and a pasted file", async () => {
  const topic = "Release checklist 1";
  await page.evaluate(() => window.orvantaBench.patchSettings({ undoSendSeconds: 3 }));
  await showInbox();
  await page.locator(".msg-row", { hasText: topic }).first().locator(".row-main").click();
  await page.waitForFunction((s) => document.querySelector(".reader-head h2")?.textContent === s, topic);
  await page.click(`.reply-bar .pill:has-text("${en.toolReply}")`);
  await page.waitForSelector(".quick-reply .qr-editor");
  await focusWithin(page, ".qr-editor");
  await page.keyboard.type("Estimates attached, see you at the kick-off.");
  await b.mark();
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["team,estimate\nsearch,5\nsync,8\n"], "estimates.csv", { type: "text/csv" }));
    document.querySelector(".qr-editor").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await page.waitForSelector(".qr-attachments .att-chip");
  const [pasted] = await b.waitCall("save_pasted_file");
  assert.equal(pasted.ok, true, JSON.stringify(pasted.answer));
  assert.match(await text(".qr-attachments .att-chip"), /estimates\.csv/);
  // The quote below the editor carries the account's signature.
  await page.click(".qr-quote");
  await page.frameLocator(".quick-reply .body-frame").locator("text=Example Team").waitFor();
  await b.shot("host-quick-reply-attachment-light");
  const [send] = await Promise.all([b.waitCall("send"), page.click(".qr-send")]).then(([c]) => c);
  assert.equal(send.ok, true, JSON.stringify(send.answer));
  await page.waitForSelector(".quick-reply", { state: "detached" });
  // The undo bar counts down and the item stands in the outbox list until it is sent.
  await page.waitForSelector(".send-bar-pending");
  assert.match(await text(".send-bar-pending"), new RegExp(en.undo));
  const outbox = await page.evaluate(() => window.orvantaBench.views.shell.state.outbox.map((o) => o.id));
  assert.ok(outbox.includes(send.answer.id), JSON.stringify(outbox));
  await toast("success", en.sendSucceeded);
  await page.waitForSelector(".send-bar", { state: "detached" });
  const smtp = await until(async () => findIn(await received(), "Estimates attached"), "the reply at the SMTP server");
  assert.match(smtp.data, /Subject: Re: Release checklist 1/);
  // The HTML part (quoted-printable) carries the signature block above the quote.
  const html = smtp.data.replace(/=\r?\n/g, "").replace(/=([0-9A-F]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));
  assert.match(html, /data-vtx-sig[^]*Alice Liddell[^]*Example Team[^]*quote-meta/);
  assert.match(smtp.data, /filename="?estimates\.csv/);
  await page.evaluate(() => window.orvantaBench.patchSettings({ undoSendSeconds: 0 }));
});

test("a block rule added in the block-list tab is stored, listed after a reload and removed", async () => {
  const open = () => openSettings("blocklist");
  await open();
  await b.mark();
  await page.fill(".block-pattern", "@spam.example");
  await page.click(".block-add");
  const [add] = await b.waitCall("add_block_rule");
  assert.equal(add.ok, true, JSON.stringify(add.answer));
  await page.locator(".block-rule", { hasText: "@spam.example" }).waitFor();
  await page.click(".settings-close");
  await page.reload();
  await page.waitForSelector(".list .msg-row");
  await open();
  const rule = page.locator(".block-rule", { hasText: "@spam.example" });
  await rule.waitFor();
  await rule.locator("button").click();
  const [removed] = await b.waitCall("remove_block_rule");
  assert.equal(removed.ok, true, JSON.stringify(removed.answer));
  await rule.waitFor({ state: "detached" });
  await page.click(".settings-close");
  await page.reload();
  await page.waitForSelector(".list .msg-row");
  await open();
  await page.waitForSelector(".tab-blocklist");
  assert.equal(await page.locator(".block-rule", { hasText: "@spam.example" }).count(), 0);
  await page.click(".settings-close");
});

test("a rule made from an open message counts the stored mail it matches, is listed in the Rules tab and removed", async () => {
  await showInbox();
  await page.locator(".msg-row", { hasText: "Weekly status report 0" }).locator(".row-main").click();
  await page.click(".reader-more");
  await b.mark();
  await page.click('[data-id="create-rule"]');
  await page.waitForSelector(".rule-dialog");
  const [preview] = await b.waitCall("preview_rule");
  assert.equal(preview.ok, true, JSON.stringify(preview.answer));
  // The count comes from the store's real mail of that sender.
  await page.waitForFunction(() => /\d/.test(document.querySelector(".rule-apply")?.textContent ?? ""));
  assert.ok(preview.answer > 0, JSON.stringify(preview.answer));
  await page.selectOption(".rule-kind", "markRead");
  await page.click(".rule-save");
  const [add] = await b.waitCall("add_rule");
  assert.equal(add.ok, true, JSON.stringify(add.answer));
  await page.waitForSelector(".rule-dialog", { state: "detached" });
  await openSettings("rules");
  const rule = page.locator(".mail-rule", { hasText: "chen.jing@example.org" });
  await rule.waitFor();
  await rule.locator(".rule-delete").click();
  const [removed] = await b.waitCall("remove_rule");
  assert.equal(removed.ok, true, JSON.stringify(removed.answer));
  await rule.waitFor({ state: "detached" });
  await page.click(".settings-close");
});
