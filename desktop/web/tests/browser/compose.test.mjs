// Browser test of the compose window, the settings dialog, the block-list and rule
// views, the add-account wizard, the snooze picker, the contacts view and the update
// card, in Debian's Chromium against the stub backend: what each view shows and the
// commands it calls. Screenshots go to ORVANTA_WEB_SHOTS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { DOWNLOAD_ORIGIN } from "../serve.mjs";
import { openBench, toastWaiter, violationsArrived } from "./bench_page.mjs";

const ACCOUNTS = [
  {
    id: "acc-1",
    email: "lin.wei@example.com",
    displayName: "Lin Wei",
    color: "#0053CE",
    imap: { host: "imap.example.com", port: 993, security: "tls" },
    smtp: { host: "smtp.example.com", port: 465, security: "tls" },
    username: "lin.wei@example.com",
    signature: "<p>Lin Wei</p><p>Orvanta Labs</p><p>https://orvanta.example/team</p>",
    authType: "password",
    status: "ok",
    enabled: true,
  },
  {
    id: "acc-2",
    email: "me@work.example",
    displayName: "Work",
    color: "#22C55E",
    imap: { host: "127.0.0.1", port: 1143, security: "none" },
    smtp: { host: "127.0.0.1", port: 1025, security: "none" },
    username: "me@work.example",
    signature: "",
    authType: "password",
    status: "ok",
    enabled: true,
  },
];

let b;
let page;
// Waits for the next toast of a kind with a text (toasts in the order they came).
const toast = toastWaiter(() => page);
let zh;

const views = (fn, arg) => page.evaluate(fn, arg);
const editorHtml = () => page.evaluate(() => document.querySelector(".cw-editor").innerHTML);
const text = (sel) => page.locator(sel).innerText();

// The day after `from`, at 08:00 local time.
function tomorrowAt8(from) {
  const d = new Date(from);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1, 8, 0).getTime();
}

// A "tomorrow 08:00" the page computed while the test ran from `start` on:
// near midnight the page and the test may each stand on either day.
function assertTomorrowAt8(at, start) {
  const allowed = [tomorrowAt8(start), tomorrowAt8(Date.now())];
  assert.ok(allowed.includes(new Date(at).getTime()), `${new Date(at)} is not 08:00 on the next day`);
}

async function openCompose() {
  await page.click(`.list .pane-top button[aria-label="${zh.compose}"]`);
  await page.waitForSelector(".compose");
}

async function addRecipient(typed) {
  await page.click(".cw-recipients .chip-input");
  await page.keyboard.type(typed);
}

before(async () => {
  b = await openBench();
  page = b.page;
  zh = b.dictionaries.zh;
  await b.state({ accounts: ACCOUNTS });
  await page.goto(b.server.url + "/");
  await page.waitForSelector(".workspace");
});

after(async () => {
  assert.deepEqual(b.violations, []);
  await b.close();
});

test("a new message: signature, recipients with suggestions, attachments, link check, send with undo", async () => {
  await page.evaluate(() => window.orvantaBench.patchSettings({ undoSendSeconds: 10 }));
  await b.mark();
  await openCompose();
  assert.equal(await text(".cw-title"), zh.composeTitle);
  // The signature block is the account's, formatted and linked; the editor starts empty above it.
  const sig = await page.locator(".cw-editor .signature [data-vtx-sig]").innerText();
  assert.match(sig, /Lin Wei\s+Orvanta Labs\s+https:\/\/orvanta.example\/team/);
  assert.equal(await page.getAttribute(".cw-editor .signature a", "href"), "https://orvanta.example/team");
  // A suggestion is taken with Enter; a text that is no address stays with its comma.
  await addRecipient("chen");
  await page.waitForSelector(".suggestion");
  assert.match(await text(".suggestion"), /Chen Jing\s+chen.jing@example.com/);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelectorAll(".cw-recipients .chip").length === 1);
  await page.waitForFunction(() => document.activeElement?.classList.contains("chip-input"));
  await page.keyboard.type("not-an-address,");
  assert.equal(await page.inputValue(".cw-recipients .chip-input"), "not-an-address,");
  await page.fill(".cw-recipients .chip-input", "");
  await page.keyboard.type("Mina Park <mina.park@example.net>;");
  await page.waitForFunction(() => document.querySelectorAll(".cw-recipients .chip").length === 2);
  const chips = await page.$$eval(".cw-recipients .chip", (els) => els.map((e) => [e.firstChild.textContent, e.getAttribute("data-tip")]));
  assert.deepEqual(chips, [
    ["Chen Jing", "chen.jing@example.com"],
    ["Mina Park", "mina.park@example.net"],
  ]);
  // Enter while the text has moved past the suggestion shown takes the text as typed.
  await page.keyboard.type("o");
  await page.waitForSelector(".suggestion:has-text('ops@example.org')");
  await page.keyboard.type("ther@example.com");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelectorAll(".cw-recipients .chip").length === 3);
  assert.equal(await page.getAttribute(".cw-recipients .chip:nth-of-type(3)", "data-tip"), "other@example.com");
  await page.keyboard.press("Backspace");
  await page.waitForFunction(() => document.querySelectorAll(".cw-recipients .chip").length === 2);
  await page.fill(".cw-subject", "Quarterly <b>numbers</b>");
  await page.click(".cw-editor");
  await page.keyboard.press("Control+Home");
  await page.keyboard.type("Hello team, see the link.");
  // Links: javascript: is refused, https is made a link.
  await page.keyboard.press("Shift+Home");
  await page.click(".cw-link");
  await page.fill(".link-pop input", "javascript:alert(1)");
  await page.keyboard.press("Enter");
  await toast("error", "");
  assert.ok(!(await editorHtml()).includes("javascript:"));
  await page.click(".cw-editor");
  await page.keyboard.press("Control+Home");
  await page.keyboard.press("Shift+End");
  await page.click(".cw-link");
  await page.fill(".link-pop input", "https://example.com/q3");
  await page.click(".link-pop .primary");
  await page.waitForFunction(() => !!document.querySelector('.cw-editor a[href="https://example.com/q3"]'));
  // Attachments from the file dialog and from pasted files.
  await b.state({ pickedFiles: ["/home/lin/report.pdf", "C:\\\\data\\\\q3.xlsx"] });
  await page.click(".cw-attach");
  await page.waitForFunction(() => document.querySelectorAll(".att-chip").length === 2);
  await b.state({ clipboardPaths: ["/home/lin/photo.png"] });
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["x"], "photo.png", { type: "image/png" }));
    document.querySelector(".cw-editor").dispatchEvent(new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction(() => document.querySelectorAll(".att-chip").length === 3);
  assert.deepEqual(await page.locator(".att-name").allInnerTexts(), ["report.pdf", "q3.xlsx", "photo.png"]);
  await b.shot("compose-light");
  await page.click(".cw-send");
  const [send] = await b.waitCall("send");
  const d = send.args.draft;
  assert.deepEqual(d.to, [{ email: "chen.jing@example.com", name: "Chen Jing" }, { name: "Mina Park", email: "mina.park@example.net" }]);
  assert.equal(d.subject, "Quarterly <b>numbers</b>");
  assert.equal(d.accountId, "acc-1");
  assert.equal(send.args.sendAt, undefined);
  assert.match(d.html, /<a href="https:\/\/example.com\/q3">Hello team, see the link.<\/a>/);
  assert.deepEqual(d.attachments.map((a) => a.filename), ["report.pdf", "q3.xlsx", "photo.png"]);
  // The countdown bar with undo; undo brings the draft back in the window.
  await page.waitForSelector(".send-bar");
  assert.match(await text(".send-bar"), new RegExp(zh.undo));
  await b.shot("compose-undo-bar");
  await page.click(".send-bar .bar-btn");
  const [cancel] = await b.waitCall("cancel_send");
  assert.equal(cancel.args.outboxId, "out-1");
  await page.waitForSelector(".compose");
  assert.equal(await text(".cw-title"), zh.draftTitle);
  assert.equal(await page.locator(".cw-recipients .chip").count(), 2);
  assert.equal(await page.locator(".att-chip").count(), 3);
  assert.equal(await page.locator(".send-bar").count(), 0);
  // Without an undo delay the bar reads "sending" (no close button) until the outbox says sent.
  await page.evaluate(() => window.orvantaBench.patchSettings({ undoSendSeconds: 0 }));
  const sent = (await b.callOf("send", () => page.click(".cw-send"))).args.draft;
  await page.waitForSelector(".send-bar-sending");
  assert.equal(await page.locator(".send-bar-sending .icon-btn").count(), 0);
  await b.emit("mail://outbox", { id: "out-2", draft: sent, sendAt: Date.now(), status: "sent" });
  await page.waitForSelector(".send-bar", { state: "detached" });
  await toast("", zh.sendSucceeded);
});

test("the editor's HTML is cleaned by an allow-list, in the window and in the saved draft", async () => {
  const hostile = [
    "<p>keep <b>bold</b> <a href=\"https://ok.example/\">ok</a> <a href=\"mailto:a@b.example\">mail</a></p>",
    "<script>window.__pwned = 1</script>",
    "<img src=\"x\" onerror=\"window.__pwned = 2\">",
    "<img src=\"cid:logo@x\"><img src=\"data:image/png;base64,iVBORw0KGgo=\">",
    "<img src=\"data:text/html;base64,PHNjcmlwdD4=\">",
    "<a href=\"javascript:window.__pwned=3\">js</a><a href=\" JaVaScRiPt:alert(1)\">js2</a>",
    "<a href=\"data:text/html,<script>alert(1)</script>\">data</a><a href=\"vbscript:x\">vb</a><a href=\"file:///etc/passwd\">file</a>",
    "<form action=\"https://evil.example\"><input name=\"q\"><button>go</button></form>",
    "<iframe src=\"https://evil.example\"></iframe><object data=\"x\"></object><embed src=\"x\">",
    "<div style=\"background:url(https://track.example/p.gif)\">styled</div><p style=\"color:red\">red</p>",
    "<svg><script>window.__pwned=4</script></svg><math><mi>x</mi></math>",
    "<div onclick=\"window.__pwned=5\" onmouseover=\"x()\">click</div>",
  ].join("");
  await b.mark();
  await views((html) => window.orvantaBench.views.openCompose({ mode: "draft", draft: { id: "d-hostile", accountId: "acc-1", to: [{ email: "x@y.example" }], cc: [], bcc: [], subject: "s", html, text: "", attachments: [], references: [] }, bodyHtml: html }), hostile);
  await page.waitForSelector(".compose");
  const html = await editorHtml();
  for (const gone of ["<script", "onerror", "onclick", "onmouseover", "javascript:", "JaVaScRiPt", "vbscript:", "file:", "data:text", "<form", "<input", "<button", "<iframe", "<object", "<embed", "url(", "<svg", "<math"]) {
    assert.ok(!html.includes(gone), `${gone} left in ${html}`);
  }
  for (const kept of ["<b>bold</b>", 'href="https://ok.example/"', 'href="mailto:a@b.example"', 'src="cid:logo@x"', 'src="data:image/png;base64,iVBORw0KGgo="', 'style="color:red"', "styled", "click"]) {
    assert.ok(html.includes(kept), `${kept} missing from ${html}`);
  }
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // The draft handed out goes through the same cleaner.
  await page.evaluate(() => {
    const a = document.createElement("a");
    a.setAttribute("href", "javascript:alert(2)");
    a.setAttribute("onclick", "x()");
    a.textContent = "late";
    document.querySelector(".cw-editor").appendChild(a);
  });
  await page.click('button:has-text("' + zh.saveDraft + '")');
  const [saved] = await b.waitCall("save_draft");
  assert.equal(saved.args.draft.id, "d-hostile");
  assert.ok(!/javascript:|onclick|<script|onerror/.test(saved.args.draft.html), saved.args.draft.html);
  assert.ok(saved.args.draft.html.includes("<a>late</a>"));
  await page.waitForSelector(".compose", { state: "detached" });
  // Chromium reports an inline handler as blocked as soon as one is parsed, even in the
  // cleaner's inert document, and a cid: image is the native side's to resolve;
  // nothing else may have been reported. The reports come late (the save's cleaning
  // makes more): they are read once all have come.
  await violationsArrived(page, b.violations);
  for (const v of b.violations.splice(0)) assert.match(v, /inline event handler.*has been blocked|Loading the image 'cid:logo@x'/);
});

test("closing with Escape or beside the window saves unsaved mail first; a failed save keeps the window", async () => {
  // Untouched new message of an account without signature: closes without saving.
  await b.mark();
  await views(() => window.orvantaBench.views.openCompose({ mode: "new", draft: { accountId: "acc-2", to: [], cc: [], bcc: [], subject: "", html: "", text: "", attachments: [], references: [] }, bodyHtml: "" }));
  await page.waitForSelector(".compose");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".compose", { state: "detached" });
  assert.equal((await b.calls("save_draft")).length, 0);
  // Escape with a typed subject saves the draft, then closes.
  await openCompose();
  await page.fill(".cw-subject", "Unsent thoughts");
  await page.keyboard.press("Escape");
  const [first] = await b.waitCall("save_draft");
  assert.equal(first.args.draft.subject, "Unsent thoughts");
  await page.waitForSelector(".compose", { state: "detached" });
  // A click beside the window saves too; when the save fails the window stays with its text.
  await b.state({ errors: { save_draft: "本地数据库错误：disk I/O error" } });
  await openCompose();
  await page.click(".cw-editor");
  await page.keyboard.type("Do not lose me");
  await page.mouse.click(20, 780);
  await b.waitCall("save_draft", 2);
  await toast("error", "disk I/O error");
  assert.equal(await page.locator(".compose").count(), 1);
  assert.ok((await page.locator(".cw-editor").innerText()).includes("Do not lose me"));
  await b.state({ errors: {} });
  await page.click(".cw-close");
  await b.waitCall("save_draft", 3);
  await page.waitForSelector(".compose", { state: "detached" });
});

const THREAD = [
  {
    id: "m1",
    accountId: "acc-1",
    from: { name: "Chen Jing", email: "chen.jing@example.com" },
    to: [{ email: "lin.wei@example.com" }, { email: "ops@example.org" }],
    cc: [{ email: "LIN.WEI@example.com" }, { name: "Mina Park", email: "mina.park@example.net" }, { email: "chen.jing@example.com" }],
    subject: "回复：Launch plan",
    date: new Date(2026, 11, 14, 9, 5).getTime(),
    messageId: "<m1@example.com>",
    references: ["<m0@example.com>"],
    html: "<p>Ship <i>Friday</i><script>bad()</script></p>",
    attachments: [{ id: "a1", filename: "plan.pdf", mimeType: "application/pdf", size: 20480 }],
  },
  {
    id: "m2",
    accountId: "acc-1",
    from: { name: "Lin Wei", email: "lin.wei@example.com" },
    to: [{ email: "chen.jing@example.com" }],
    subject: "Re: Launch plan",
    date: new Date(2026, 11, 14, 10, 0).getTime(),
    messageId: "<m2@example.com>",
    text: "my own answer",
  },
];

test("reply, reply all and forward open the window with the quote, recipients and subject", async () => {
  await views((t) => window.orvantaBench.views.replyInWindow("reply-all", t), THREAD);
  await page.waitForSelector(".compose");
  assert.equal(await text(".cw-title"), zh.replyTitle);
  const chips = async () => page.$$eval(".cw-recipients .chip", (els) => els.map((e) => e.getAttribute("data-tip")));
  // Reply all answers the latest message not sent by the user: Cc without the user and without To.
  assert.deepEqual(await chips(), ["chen.jing@example.com", "ops@example.org", "mina.park@example.net"]);
  assert.equal(await page.inputValue(".cw-subject"), "回复：Launch plan");
  const quote = await page.locator(".cw-editor .quote-meta").innerText();
  assert.equal(quote, "2026年12月14日 09:05 Chen Jing 写道：");
  assert.equal(await page.locator(".cw-editor blockquote").innerText(), "Ship Friday");
  assert.ok(!(await editorHtml()).includes("<script"));
  await b.shot("compose-reply-light");
  await page.click(".cw-send");
  const [send] = (await b.waitCall("send")).slice(-1);
  assert.equal(send.args.draft.inReplyTo, "<m1@example.com>");
  assert.deepEqual(send.args.draft.references, ["<m0@example.com>", "<m1@example.com>"]);
  assert.equal(send.args.draft.replyToMessageId, "m1");
  await page.waitForSelector(".compose", { state: "detached" });
  await b.emit("mail://outbox", { id: "out-3", status: "sent", sendAt: Date.now(), draft: send.args.draft });

  // Forward takes the latest message, whoever sent it; its attachments are listed, not editable.
  await b.mark();
  await views((t) => window.orvantaBench.views.replyInWindow("forward", t), THREAD);
  await page.waitForSelector(".compose");
  assert.equal(await text(".cw-title"), zh.forwardTitle);
  assert.deepEqual(await chips(), []);
  assert.equal(await page.inputValue(".cw-subject"), "Fwd: Re: Launch plan");
  assert.equal(await page.locator(".cw-editor blockquote").innerText(), "my own answer");
  // Nothing was changed: Escape closes without a draft.
  await page.keyboard.press("Escape");
  await page.waitForSelector(".compose", { state: "detached" });
  assert.equal((await b.calls("save_draft")).length, 0);
  await views((t) => window.orvantaBench.views.replyInWindow("forward", t), THREAD.slice(0, 1));
  await page.waitForSelector(".att-chip.forwarded");
  assert.match(await text(".att-chip.forwarded"), /plan.pdf/);
  assert.equal(await page.locator(".att-chip.forwarded .chip-x").count(), 0);
  assert.equal(await page.inputValue(".cw-subject"), "Fwd: 回复：Launch plan");
  await addRecipient("mina.park@example.net");
  await page.keyboard.press("Enter");
  await page.click(".cw-send");
  const [fwd] = (await b.waitCall("send")).slice(-1);
  assert.equal(fwd.args.draft.forwardAttachmentsFrom, "m1");
  assert.equal(fwd.args.draft.inReplyTo, undefined);
  await page.waitForSelector(".compose", { state: "detached" });
});

test("scheduled send: the menu's times, a scheduled bar with cancel, and the custom time dialog", async () => {
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "dark" }));
  await page.waitForSelector('html[data-theme="dark"]');
  await b.mark();
  await openCompose();
  await addRecipient("ops@example.org");
  await page.keyboard.press("Enter");
  await page.fill(".cw-subject", "Weekly digest");
  const menuOpened = Date.now();
  await page.click(".cw-schedule");
  const hints = await page.locator(".schedule-menu .menu-item").allInnerTexts();
  assert.equal(hints.length, 5);
  assert.match(hints[2], new RegExp(`${zh.scheduleTomorrow8}\\s+\\d+/\\d+ 08:00`));
  await b.shot("compose-dark-schedule");
  await page.click('.schedule-menu [data-id="tomorrow8"]');
  const [send] = await b.waitCall("send");
  assertTomorrowAt8(send.args.sendAt, menuOpened);
  await page.waitForSelector(".send-bar-scheduled");
  await toast("success", zh.scheduledFor.split("{")[0]);
  await page.click(".send-bar-scheduled .bar-btn");
  await b.waitCall("cancel_send");
  await page.waitForSelector(".compose");
  // Custom time: a past time cannot be confirmed, a future one is sent.
  await page.click(".cw-schedule");
  await page.click('.schedule-menu [data-id="custom"]');
  await page.waitForSelector(".dt-dialog");
  await page.fill(".dt-date", "2020-01-01");
  assert.ok(await page.isDisabled(".dt-confirm"));
  assert.match(await text(".dt-dialog"), new RegExp(zh.pastTime));
  await page.fill(".dt-time", "25:00");
  assert.equal(await page.getAttribute(".dt-time", "class"), "dt-time invalid");
  await page.click(`.dt-dialog .pill:has-text("${zh.dtDayAfter}")`);
  await page.click('.dt-dialog .pill:has-text("21:00")');
  await b.shot("compose-dark-datetime");
  await page.click(".dt-confirm");
  const custom = (await b.waitCall("send", 2)).at(-1);
  const c = new Date(custom.args.sendAt);
  assert.deepEqual([c.getHours(), c.getMinutes()], [21, 0]);
  await page.waitForSelector(".compose", { state: "detached" });
  // A send failure keeps the window with its inline error.
  await b.state({ errors: { send: "账号不存在" } });
  await openCompose();
  await page.click(".cw-send");
  assert.equal(await text(".cw-error"), zh.noRecipient);
  await addRecipient("ops@example.org");
  await page.keyboard.press("Enter");
  await page.click(".cw-send");
  await page.waitForFunction((t) => document.querySelector(".cw-error")?.textContent.includes(t), zh.outboxFailed);
  await b.state({ errors: {} });
  await page.keyboard.press("Escape");
  await page.waitForSelector(".compose", { state: "detached" });
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "light" }));
});

test("settings: the account editor sends the password as typed and keeps the servers; general preferences apply at once", async () => {
  await b.mark();
  await page.click(`.sidebar-foot button[aria-label="${zh.settings}"]`);
  await page.waitForSelector(".settings-dialog");
  assert.match(await text('[data-account="acc-1"] .account-status'), /imap.example.com · smtp.example.com/);
  await b.shot("settings-accounts-light");
  await page.click('[data-account="acc-2"] .ae-open');
  await page.fill(".ae-name", "  ");
  await page.fill(".ae-password", "  pass phrase with spaces ");
  await page.fill(".ae-signature", "Me\nWork <team> & co");
  await page.click(".swatch >> nth=3");
  await page.click(".ae-save");
  const [upd] = await b.waitCall("update_account");
  assert.equal(upd.args.password, "  pass phrase with spaces ");
  assert.equal(upd.args.account.displayName, "Work");
  assert.equal(upd.args.account.color, "#EF4444");
  assert.equal(upd.args.account.signature, "<p>Me</p><p>Work &lt;team&gt; &amp; co</p>");
  // Loopback servers without encryption go back exactly as they were; nothing here can change them.
  assert.deepEqual(upd.args.account.imap, ACCOUNTS[1].imap);
  assert.deepEqual(upd.args.account.smtp, ACCOUNTS[1].smtp);
  await page.waitForSelector(".account-editor", { state: "detached" });
  await page.click('[data-account="acc-1"] .ae-open');
  await page.click(".ae-save");
  const second = (await b.waitCall("update_account", 2))[1];
  assert.ok(!("password" in second.args), "an empty password field sends no password");
  assert.deepEqual(second.args.account.imap, ACCOUNTS[0].imap);
  // Disable and remove.
  await page.click(`[data-account="acc-1"] button:has-text("${zh.accountDisable}")`);
  const [en] = await b.waitCall("set_account_enabled");
  assert.deepEqual(en.args, { accountId: "acc-1", enabled: false });
  await toast("success", zh.accountDisabledToast);

  // General tab: each control saves the whole record and takes effect before the answer.
  await page.click('[data-tab="general"]');
  const setting = async (row, label) => {
    return (await b.callOf("set_settings", () => page.click(`[data-setting="${row}"] button:has-text("${label}")`))).args.settings;
  };
  assert.equal((await setting("undoSendSeconds", zh.undoSecondsValue.replace("{n}", "20"))).undoSendSeconds, 20);
  assert.equal((await setting("uiScale", zh.uiScaleLarge)).uiScale, "large");
  // The page applies the scale as it draws the new settings, just after the save starts.
  await page.waitForFunction(() => document.documentElement.getAttribute("data-scale") === "large");
  await setting("uiScale", zh.uiScaleStandard);
  assert.equal((await setting("replyView", zh.replyViewWindow)).replyView, "window");
  assert.equal((await b.callOf("set_settings", () => page.click('[data-setting="threaded"] .switch'))).args.settings.threaded, false);
  await page.click('[data-setting="notifications"] .switch');
  await page.click('[data-setting="notifications"] .switch');
  await b.waitCall("request_notification_permission");
  await page.waitForFunction(() => document.querySelector('[data-setting="notifications"] .switch').classList.contains("on"));
  await setting("theme", zh.themeDark);
  await page.waitForSelector('html[data-theme="dark"]');
  await b.shot("settings-general-dark");
  await page.click('[data-tab="accounts"]');
  await b.shot("settings-accounts-dark");
  await page.click('[data-tab="general"]');
  await setting("language", "English");
  await page.waitForFunction((t) => document.querySelector(".settings-title")?.textContent === t, b.dictionaries.en.settingsTitle);
  assert.ok((await text(".settings-dialog")).includes(b.dictionaries.en.threadedLabel));
  await setting("language", "中文");
  await setting("theme", zh.themeLight);
  await page.waitForSelector('html[data-theme="light"]');
  await b.shot("settings-general-light");

  // Command-line access: the grant, a change, the installation.
  await page.click('[data-tab="agents"]');
  await page.waitForSelector(".agents-status");
  assert.equal(await text(".agents-status"), zh.agentsStatusOff);
  await page.click(".agents-open");
  await page.click(".access-dialog .switch");
  const [grant] = await b.waitCall("set_cli_access");
  assert.deepEqual(grant.args.access, { enabled: true, accounts: [], level: "read" });
  await page.click(`.access-dialog .check-btn:has-text("Work")`);
  assert.deepEqual((await b.waitCall("set_cli_access", 2))[1].args.access.accounts, ["acc-2"]);
  await page.click(`.access-dialog button:has-text("${zh.cliInstallBtn}")`);
  await b.waitCall("install_cli");
  await page.waitForFunction((t) => document.querySelector(".access-dialog")?.textContent.includes(t), zh.cliPathHint);
  await page.mouse.click(5, 5);
  await page.waitForSelector(".access-dialog", { state: "detached" });
  await page.mouse.click(5, 5);
  await page.waitForSelector(".settings-dialog", { state: "detached" });
  await b.state({ accounts: ACCOUNTS });
  await page.evaluate(() => window.orvantaBench.views.shell.loadAccounts());
});

test("block list and rules: adding, importing, previewing, restoring and removing", async () => {
  const now = Date.now();
  await b.state({
    blockRules: [{ id: "br-1", pattern: "@spam.example", accountId: "acc-2", createdAt: now - 3_600_000, hits: 5, lastHitAt: now - 60_000 }],
    blockLog: [
      { id: "log-1", ruleId: "br-1", accountId: "acc-2", from: "promo@spam.example", subject: "Big sale", date: now - 120_000, action: "trash", restored: false, messageIdHeader: "<p@s>", destFolderId: "f" },
      { id: "log-2", ruleId: "br-1", accountId: "acc-2", from: "x@spam.example", subject: "", date: now - 240_000, action: "delete", restored: false, messageIdHeader: "<q@s>", destFolderId: "f" },
    ],
    rules: [{ id: "rule-1", conditions: { fromDomain: "github.com", subjectContains: "CI" }, action: { kind: "folder", path: "Dev/CI" }, enabled: true, createdAt: now, hits: 0 }],
  });
  await b.mark();
  await page.click(`.sidebar-foot button[aria-label="${zh.settings}"]`);
  await page.click('[data-tab="blocklist"]');
  await page.waitForSelector(".block-rule");
  assert.match(await text(".block-rule"), /@spam.example\s+Work · /);
  // The search matches an account's display name, lower-cased.
  await page.fill(".small-search", "WORK");
  assert.equal(await page.locator(".block-rule").count(), 1);
  await page.fill(".small-search", "nobody");
  assert.equal(await text(".rule-list"), zh.noRuleMatch);
  await page.fill(".small-search", "");
  // Adding sends the text as typed; a refused pattern gives the native text.
  await page.fill(".block-pattern", "nonsense");
  await page.click(".block-add");
  await toast("error", "屏蔽规则格式不对");
  await page.fill(".block-pattern", " Boss@Example.com ");
  await page.selectOption(".block-scope", "acc-1");
  await page.press(".block-pattern", "Enter");
  const adds = await b.waitCall("add_block_rule", 2);
  assert.deepEqual(adds[1].args, { pattern: " Boss@Example.com ", accountId: "acc-1" });
  await page.waitForFunction(() => document.querySelectorAll(".block-rule").length === 2);
  // Import: three lines, one invalid.
  await page.click(`button:has-text("${zh.importRules}")`);
  await page.fill(".import-text", "a@one.example\r\nnot a rule\n@two.example");
  await page.click(".do-import");
  const [imp] = await b.waitCall("import_block_rules");
  assert.deepEqual(imp.args, { lines: ["a@one.example", "not a rule", "@two.example"], accountId: "acc-1" });
  await page.waitForSelector(".import-summary");
  assert.equal(await text(".import-summary"), zh.importSummary.replace("{a}", "2").replace("{e}", "0").replace("{i}", "1") + " not a rule");
  // The log: a deleted message has no restore; restoring the other removes its rule.
  await page.click(".log-toggle");
  assert.equal(await page.locator('[data-log="log-2"] .restore').count(), 0);
  await b.shot("settings-blocklist-light");
  await page.click('[data-log="log-1"] .restore');
  const [restore] = await b.waitCall("restore_blocked");
  assert.deepEqual(restore.args, { logId: "log-1", removeRule: true });
  await page.waitForFunction((t) => document.querySelector('[data-log="log-1"]')?.textContent.includes(t), zh.restoredTag);
  await page.click('[data-rule="br-1"] button');
  assert.deepEqual((await b.waitCall("remove_block_rule"))[0].args, { ruleId: "br-1" });
  // Choosing "delete" as the block action asks first.
  await page.click(`[data-setting="blockAction"] button:has-text("${zh.blockActDelete}")`);
  assert.equal((await b.callOf("set_settings", () => page.click(".block-delete-confirm"))).args.settings.blockAction, "delete");

  // Rules tab: summary, pause, edit, delete.
  await page.click('[data-tab="rules"]');
  await page.waitForSelector('[data-rule="rule-1"]');
  assert.equal(await text('[data-rule="rule-1"] .rule-summary'), "发件人域名是 @github.com 且 主题包含「CI」 → 移到文件夹 Dev/CI");
  await page.click('[data-rule="rule-1"] .switch');
  const [pause] = await b.waitCall("update_rule");
  assert.equal(pause.args.rule.enabled, false);
  assert.equal(pause.args.applyExisting, false);
  await page.click('[data-rule="rule-1"] .rule-edit');
  await page.waitForSelector(".rule-dialog");
  await b.waitCall("preview_rule");
  await page.click(".rule-dialog .cond-domain input[type=checkbox]");
  await page.click(".rule-dialog .cond-subject input[type=checkbox]");
  assert.ok(await page.isDisabled(".rule-save"));
  assert.match(await text(".rule-dialog"), new RegExp(zh.ruleCondNone));
  await page.fill(".rule-dialog .cond-domain input:not([type])", "@GitHub.COM");
  await page.selectOption(".rule-kind", "archive");
  await page.click(".rule-save");
  const edit = (await b.waitCall("update_rule", 2))[1];
  assert.deepEqual(edit.args.rule.conditions, { fromDomain: "github.com" });
  assert.deepEqual(edit.args.rule.action, { kind: "archive" });
  await page.waitForSelector(".rule-dialog", { state: "detached" });
  await page.click('[data-rule="rule-1"] .rule-delete');
  assert.deepEqual((await b.waitCall("remove_rule"))[0].args, { ruleId: "rule-1" });
  await page.waitForSelector(".tab-rules :text('" + zh.ruleEmptyList + "')");
  await page.click(".settings-close");
  await page.evaluate(() => window.orvantaBench.patchSettings({ blockAction: "trash" }));
});

test("rule dialog from a message and the block dialog from selected mail", async () => {
  await b.mark();
  await page.evaluate(() =>
    window.dispatchEvent(
      new CustomEvent("mail:create-rule", { detail: { accountId: "acc-1", from: { name: "CI", email: "Builds@CI.Example.com" }, subject: "Re: [ci] Build #1234 failed: main - nightly" } }),
    ),
  );
  await page.waitForSelector(".rule-dialog");
  assert.equal(await page.inputValue(".cond-address input:not([type])"), "builds@ci.example.com");
  assert.equal(await page.inputValue(".cond-subject input:not([type])"), "Build failed");
  assert.equal(await page.inputValue(".cond-domain input:not([type])"), "ci.example.com");
  assert.equal(await page.isChecked(".cond-domain input[type=checkbox]"), false);
  const [preview] = await b.waitCall("preview_rule");
  assert.deepEqual(preview.args, { conditions: { fromAddress: "builds@ci.example.com", subjectContains: "Build failed" }, accountId: "acc-1" });
  await page.waitForFunction(() => document.querySelector(".rule-apply")?.textContent.includes("3"));
  await b.shot("rule-dialog-light");
  await page.selectOption(".rule-kind", "markRead");
  await page.click(".rule-save");
  const [add] = await b.waitCall("add_rule");
  assert.deepEqual(add.args, { accountId: "acc-1", conditions: { fromAddress: "builds@ci.example.com", subjectContains: "Build failed" }, action: { kind: "markRead" }, applyExisting: true });
  await toast("success", zh.ruleCreatedWith.replace("{n}", "3"));

  // Block dialog: both previews at once; with the action "delete" two presses block.
  await page.evaluate(() => window.orvantaBench.patchSettings({ blockAction: "delete" }));
  await page.evaluate(() => window.orvantaBench.views.openBlock({ ids: ["m9"], accountId: "acc-2", from: "Promo Bot", initialScope: "domain" }));
  await page.waitForSelector(".block-pattern-domain:text('@spam.example')");
  const previews = await b.calls("preview_block");
  assert.deepEqual(previews.map((c) => c.args.scope).sort(), ["address", "domain"]);
  assert.match(await text(".block-dialog"), /9/);
  await page.click(".block-only");
  await page.click(".block-confirm");
  assert.equal(await text(".block-confirm"), zh.blockConfirmDelete);
  assert.equal((await b.calls("block_senders")).length, 0);
  await b.shot("block-dialog-light");
  await page.click(".block-confirm");
  const [blocked] = await b.waitCall("block_senders");
  assert.deepEqual(blocked.args, { messageIds: ["m9"], scope: "domain", applyExisting: true, accountId: "acc-2" });
  await page.waitForSelector(".block-dialog", { state: "detached" });
  await page.evaluate(() => window.orvantaBench.patchSettings({ blockAction: "trash" }));
});

test("wizard: a password account through each failing step, and the Google road up to the native sign-in", async () => {
  await b.mark();
  await page.evaluate(() => window.orvantaBench.views.openWizard());
  await page.waitForSelector(".wizard");
  // The Google choice joins the others once the native side says this build has a client.
  await page.waitForSelector('.wz-choice[data-road="gmail"]');
  assert.equal(await page.locator(".wz-choice").count(), 5);
  await b.shot("wizard-chooser-light");
  await page.click('[data-road="other"]');
  // An unknown domain asks for the servers; next waits for both hosts.
  await page.fill(".wz-email", "me@unknown-host.example");
  await b.waitCall("detect_provider");
  await page.waitForFunction((t) => document.querySelector(".wz-detect")?.textContent.includes(t), zh.providerUnknown);
  assert.ok(await page.isDisabled(".wz-next"));
  await page.fill(".server-fields.imap .host", "mail.unknown-host.example");
  await page.selectOption(".server-fields.imap .security", "none");
  assert.equal(await text(".server-fields.imap .sec-none"), zh.secNoneWarning);
  await page.fill(".server-fields.smtp .host", "smtp.unknown-host.example");
  await page.fill(".server-fields.smtp .port", "abc");
  assert.equal(await page.inputValue(".server-fields.smtp .port"), "0");
  await page.fill(".server-fields.smtp .port", "587");
  await page.selectOption(".server-fields.smtp .security", "starttls");
  assert.ok(!(await page.isDisabled(".wz-next")));
  // A known domain fills the servers from the preset.
  await page.fill(".wz-email", "someone@example.org");
  await page.waitForFunction(() => document.querySelector(".wz-detect")?.textContent.includes("Example Mail"));
  assert.equal(await page.locator(".server-fields").count(), 0);
  await b.shot("wizard-other-light");
  await page.click(".wz-next");
  // A blank password is refused; one with spaces goes as typed.
  await page.fill(".wz-password", "   ");
  assert.ok(await page.isDisabled(".wz-add"));
  const failures = ["IMAP 登录失败：[AUTHENTICATIONFAILED] Invalid credentials", "SMTP 连接失败：Connection refused", "读取文件夹失败：timeout"];
  for (const [i, message] of failures.entries()) {
    await b.state({ errors: { add_account: message } });
    await page.fill(".wz-password", " app pass 1234 ");
    await page.fill(".wz-name", "  Some One ");
    await page.click(".wz-add");
    await page.waitForFunction((m) => document.querySelector(".wz-error")?.textContent.includes(m), message);
    const calls = await b.waitCall("add_account", i + 1);
    assert.deepEqual(calls[i].args, {
      email: "someone@example.org",
      displayName: "Some One",
      username: "someone@example.org",
      password: " app pass 1234 ",
      imap: { host: "imap.example.org", port: 993, security: "tls" },
      smtp: { host: "smtp.example.org", port: 465, security: "tls" },
    });
    await toast("error", message);
  }
  await b.shot("wizard-error-light");
  await b.state({ errors: {} });
  await page.click(".wz-add");
  await page.waitForSelector(".wz-finish");
  await b.waitCall("list_accounts");
  await page.click(".wz-finish");
  await page.waitForSelector(".wizard", { state: "detached" });

  // Google: the native sign-in is called; its failure shows inline and as a toast.
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "dark" }));
  await page.evaluate(() => window.orvantaBench.views.openWizard());
  await page.click('[data-road="gmail"]');
  await b.waitCall("oauth_configured");
  await page.waitForFunction(() => !document.querySelector(".wz-google")?.disabled);
  await b.shot("wizard-google-dark");
  await page.click(".wz-google");
  const [start] = await b.waitCall("oauth_start");
  assert.deepEqual(start.args, { provider: "gmail" });
  await page.waitForFunction(() => document.querySelector(".wz-error")?.textContent.includes("授权已取消"));
  // Unconfigured: the chooser no longer offers it.
  await b.state({ answers: { oauth_configured: false } });
  await b.mark();
  await page.click(".wz-back");
  await b.waitCall("oauth_configured");
  await page.waitForSelector('[data-road="qq"]');
  assert.equal(await page.locator('[data-road="gmail"]').count(), 0);
  await b.state({ answers: {} });

  // The QQ code road: a bare number is a QQ address; a code from the code window starts the check.
  await page.click('[data-road="qq"]');
  await page.fill(".wz-code-email", "12345678");
  await page.click(".wz-get-code");
  const [win] = await b.waitCall("open_auth_window");
  assert.deepEqual(win.args, { provider: "qq", lang: "zh" });
  await page.waitForSelector(".wz-window");
  await b.emit("mail://auth-code", { provider: "163", code: "ignoredignoredig" });
  await b.emit("mail://auth-code", { provider: "qq", code: "ABCD-efgh ijkl mnop" });
  const [check] = await b.waitCall("test_account_steps");
  assert.deepEqual(check.args, {
    email: "12345678@qq.com",
    displayName: "12345678",
    username: "12345678@qq.com",
    password: "abcdefghijklmnop",
    imap: { host: "imap.qq.com", port: 993, security: "tls" },
    smtp: { host: "smtp.qq.com", port: 465, security: "tls" },
  });
  await page.waitForSelector(".wz-done");
  await b.shot("wizard-code-done-dark");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".wizard", { state: "detached" });
  await b.waitCall("close_auth_window");
  await page.evaluate(() => window.orvantaBench.patchSettings({ theme: "light" }));
});

test("wizard code road: a failed step shows the message of its hint", async () => {
  await b.mark();
  await b.state({ errors: { test_account_steps: "IMAP 登录失败" } });
  await page.evaluate(() => window.orvantaBench.views.openWizard());
  await page.click('[data-road="163"]');
  await page.click(`button:has-text("${zh.awHaveCode}")`);
  await page.fill(".wz-code-email", "lin@163.com");
  await page.click(".code-cells .cell >> nth=0");
  await page.keyboard.insertText("abcd efgh ijkl mnop qrst");
  assert.equal(await page.$$eval(".code-cells .cell", (c) => c.map((x) => x.value).join("")), "abcdefghijklmnop");
  await page.click(".wz-start-check");
  await b.waitCall("test_account_steps");
  for (const [step, status, hint] of [["imap", "failed", "auth"], ["smtp", "idle"], ["folders", "idle"]]) {
    await b.emit("mail://account-step", { step, status, ...(hint ? { hint, message: "bad" } : {}) });
  }
  await page.waitForSelector(".step-failed");
  await page.waitForFunction((t) => document.querySelector(".wz-error-text")?.textContent === t, zh.awErrAuth);
  assert.match(await text(".error-box"), new RegExp(zh.awRegenerate));
  await b.shot("wizard-code-failed-light");
  await b.state({ errors: {} });
  await page.keyboard.press("Escape");
  await page.waitForSelector(".wizard", { state: "detached" });
});

test("snooze picker: the preset times and a pick that snoozes", async () => {
  await b.mark();
  const pickerOpened = Date.now();
  await page.evaluate(() => window.orvantaBench.views.openSnooze({ ids: ["m1", "m2"], rect: { left: 1250, bottom: 790 } }));
  await page.waitForSelector(".snooze-picker");
  const box = await page.locator(".snooze-picker").boundingBox();
  assert.ok(box.x + box.width <= 1280 - 8 && box.y <= 800 - 340 + 1, "the picker stays inside the window");
  const items = await page.locator(".snooze-picker .menu-item").allInnerTexts();
  assert.equal(items.length, 6);
  assert.match(items[2], new RegExp(`${zh.snoozeTomorrow8}\\s+周[日一二三四五六] 08:00`));
  assert.match(items[3], new RegExp(`${zh.snoozeWeekend}\\s+周六 08:00`));
  assert.match(items[4], new RegExp(`${zh.snoozeMonday8}\\s+周一 08:00`));
  await b.shot("snooze-light");
  await page.click('.snooze-picker [data-id="tomorrow8"]');
  const [snooze] = await b.waitCall("snooze");
  assert.deepEqual(snooze.args.messageIds, ["m1", "m2"]);
  assertTomorrowAt8(snooze.args.until, pickerOpened);
  await page.waitForSelector(".snooze-picker", { state: "detached" });
  // Escape and a click outside close it without a snooze.
  await page.evaluate(() => window.orvantaBench.views.openSnooze({ ids: ["m3"], rect: { left: 400, bottom: 200 } }));
  await page.waitForSelector(".snooze-picker");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".snooze-picker", { state: "detached" });
  assert.equal((await b.calls("snooze")).length, 1);
});

test("contacts view: search, detail, write, show mail and delete", async () => {
  await b.mark();
  await page.evaluate(() => window.orvantaBench.views.showContacts(true));
  await page.waitForSelector(".contact-row");
  assert.deepEqual((await b.calls("list_contacts")).map((c) => c.args), [{ query: "" }]);
  assert.equal(await page.locator(".contact-row").count(), 3);
  await page.fill(".contacts-search", "CHEN");
  assert.equal(await page.locator(".contact-row").count(), 1);
  await page.fill(".contacts-search", "zzz");
  await page.waitForSelector(`.contacts-list :text("${zh.contactsNoMatch}")`);
  await page.fill(".contacts-search", "");
  assert.match(await text(".contact-detail"), new RegExp(zh.contactsPick));
  await page.click('.contact-row:has-text("Chen Jing")');
  assert.match(await text(".contact-card"), /Chen Jing\s+chen.jing@example.com/);
  await b.shot("contacts-light");
  await page.click(".contacts-write");
  await page.waitForSelector(".compose");
  assert.deepEqual(await page.$$eval(".cw-recipients .chip", (els) => els.map((e) => e.getAttribute("data-tip"))), ["chen.jing@example.com"]);
  await page.click(".cw-close");
  await page.waitForSelector(".compose", { state: "detached" });
  await page.click(".contacts-delete");
  assert.deepEqual((await b.waitCall("delete_contact"))[0].args, { email: "chen.jing@example.com" });
  await page.waitForFunction(() => document.querySelectorAll(".contact-row").length === 2);
  assert.match(await text(".contact-detail"), new RegExp(zh.contactsPick));
  await page.click('.contact-row:has-text("ops@example.org")');
  await page.click(".contacts-mail");
  await page.waitForSelector(".contact-row", { state: "detached" });
  assert.equal(await page.inputValue(".search-box input"), "with:ops@example.org");
  await page.fill(".search-box input", "");
});

test("update card: requested and automatic checks, skipped versions, and links only to the download site", async () => {
  await b.mark();
  await b.emit("update://check");
  await toast("", zh.updateLatest.replace("{v}", "1.4.0"));
  const update = {
    current: "1.4.0",
    latest: "1.5.0",
    newer: true,
    notes: ["Faster search", "Undo send for scheduled mail", "Fixes", "Fourth line not shown"],
    publishedAt: "2026-12-10T08:00:00Z",
    downloadUrl: "https://evil.example/downloads/orvanta_1.5.0_aarch64.dmg",
    pageUrl: `${DOWNLOAD_ORIGIN}/apps/orvanta/`,
  };
  await b.state({ update });
  await b.emit("update://check");
  await page.waitForSelector(".update-card");
  assert.equal(await page.locator(".update-notes li").count(), 3);
  assert.match(await text(".update-head"), /1\.5\.0/);
  await b.shot("update-card-light");
  // A download address on another host is refused; the release page on the download site opens.
  await page.click(".update-download");
  await toast("error", "");
  assert.equal((await b.calls("plugin:opener|open_url")).length, 0);
  await page.click(".update-notes-link");
  assert.deepEqual((await b.waitCall("plugin:opener|open_url"))[0].args, { url: `${DOWNLOAD_ORIGIN}/apps/orvanta/` });
  const host = new URL(DOWNLOAD_ORIGIN).host;
  for (const bad of [`http://${host}/apps/orvanta/`, `https://${host}.evil.example/`, `https://user@${host}/`, "javascript:alert(1)"]) {
    await b.state({ update: { ...update, pageUrl: bad } });
    await page.click(".update-close");
    await b.emit("update://check");
    await page.waitForSelector(".update-card");
    await page.click(".update-notes-link");
  }
  assert.equal((await b.calls("plugin:opener|open_url")).length, 1);
  // Skipping stores the version; an automatic check then stays quiet, a requested one shows it.
  await page.click(".update-skip");
  await page.waitForSelector(".update-card", { state: "detached" });
  assert.equal(await page.evaluate(() => localStorage.getItem("orvanta.update.skip")), "1.5.0");
  await page.evaluate(() => window.orvantaBench.views.checkUpdate(false));
  assert.equal(await page.locator(".update-card").count(), 0);
  await b.emit("update://check");
  await page.waitForSelector(".update-card");
  await page.click(".update-close");
  // A failing requested check says so.
  await b.state({ errors: { check_update: "连不上更新服务器：timeout" } });
  await b.emit("update://check");
  await toast("error", "检查更新失败：连不上更新服务器");
  await b.state({ errors: {} });
});

test("scheduled view: the outbox by send time, retry of a failed item and cancel back to a draft", async () => {
  const now = Date.now();
  const draft = (subject, to) => ({ accountId: "acc-1", to, cc: [], bcc: [], subject, html: "<p>x</p>", text: "x", attachments: [], references: [] });
  const outbox = [
    // Queued by the command-line tool: text alone, no HTML.
    { id: "out-b", draft: { ...draft("Later", [{ email: "ops@example.org" }]), html: "", text: "See you\nat nine" }, sendAt: now + 7_200_000, status: "pending" },
    { id: "out-a", draft: draft("", [{ name: "Chen Jing", email: "chen.jing@example.com" }]), sendAt: now + 3_600_000, status: "failed", error: "SMTP 认证失败" },
  ];
  await b.state({ answers: { list_outbox: outbox }, outbox: Object.fromEntries(outbox.map((o) => [o.id, o])) });
  await page.evaluate(() => window.orvantaBench.views.shell.refreshCounts());
  await b.mark();
  await page.click(`.mailbox:has-text("${zh.scheduled}")`);
  await page.waitForSelector(".outbox-row");
  assert.deepEqual(await page.$$eval(".outbox-row", (r) => r.map((x) => x.getAttribute("data-outbox"))), ["out-a", "out-b"]);
  assert.match(await text('[data-outbox="out-a"]'), new RegExp(`Chen Jing[\\s\\S]*${zh.noSubject}[\\s\\S]*SMTP 认证失败`));
  assert.match(await text(".scheduled-view h1"), new RegExp(`${zh.outboxFailed} 1`));
  await b.shot("scheduled-light");
  await page.click(`[data-outbox="out-a"] button:has-text("${zh.retrySend}")`);
  assert.deepEqual((await b.waitCall("retry_send"))[0].args, { outboxId: "out-a" });
  await b.state({ answers: { list_outbox: [outbox[1]] } });
  await page.click('[data-outbox="out-b"] .outbox-cancel');
  assert.deepEqual((await b.waitCall("cancel_send"))[0].args, { outboxId: "out-b" });
  await page.waitForSelector(".compose");
  assert.equal(await page.inputValue(".cw-subject"), "Later");
  assert.match(await page.locator(".cw-editor").innerText(), /^See you\nat nine/);
  await page.click(".cw-close");
  await page.waitForSelector(".compose", { state: "detached" });
  await page.waitForFunction(() => document.querySelectorAll(".outbox-row").length === 1);
  await b.state({ answers: {} });
  await page.click(`.mailbox:has-text("${zh.allInboxes}")`);
});

test("switching the account of a new message replaces only the signature block", async () => {
  await openCompose();
  await page.click(".cw-editor");
  await page.keyboard.press("Control+Home");
  await page.keyboard.type("Body stays");
  assert.ok((await page.locator(".cw-editor .signature").innerText()).includes("Orvanta Labs"));
  await page.selectOption(".cw-account", "acc-2");
  assert.equal(await page.locator(".cw-editor .signature").innerText(), "");
  assert.ok((await page.locator(".cw-editor").innerText()).startsWith("Body stays"));
  await page.selectOption(".cw-account", "acc-1");
  assert.ok((await page.locator(".cw-editor .signature").innerText()).includes("Orvanta Labs"));
  await b.mark();
  await page.keyboard.press("Escape");
  assert.equal((await b.waitCall("save_draft"))[0].args.draft.accountId, "acc-1");
  await page.waitForSelector(".compose", { state: "detached" });
});
