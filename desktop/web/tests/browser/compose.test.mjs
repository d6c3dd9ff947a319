// Browser test of the compose window, the settings dialog, the block-list and rule
// views, the add-account wizard, the snooze picker, the contacts view and the update
// card, in Debian's Chromium against the stub backend: what each view shows and the
// commands it calls. Screenshots go to ORVANTA_WEB_SHOTS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openBench } from "./bench_page.mjs";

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
let zh;

const views = (fn, arg) => page.evaluate(fn, arg);
const editorHtml = () => page.evaluate(() => document.querySelector(".cw-editor").innerHTML);
const text = (sel) => page.locator(sel).innerText();

async function openCompose() {
  await page.click(`.sidebar button[aria-label="${zh.compose}"]`);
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
  await page.fill(".cw-subject", "Quarterly <b>numbers</b>");
  await page.click(".cw-editor");
  await page.keyboard.press("Control+Home");
  await page.keyboard.type("Hello team, see the link.");
  // Links: javascript: is refused, https is made a link.
  await page.keyboard.press("Shift+Home");
  await page.click(".cw-link");
  await page.fill(".link-pop input", "javascript:alert(1)");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".toast-error");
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
  await page.click(".cw-send");
  await page.waitForSelector(".send-bar-sending");
  assert.equal(await page.locator(".send-bar-sending .icon-btn").count(), 0);
  const sent = (await b.calls("send")).at(-1).args.draft;
  await b.emit("mail://outbox", { id: "out-2", draft: sent, sendAt: Date.now(), status: "sent" });
  await page.waitForSelector(".send-bar", { state: "detached" });
  await page.waitForFunction((t) => [...document.querySelectorAll(".toast")].some((x) => x.textContent.includes(t)), zh.sendSucceeded);
});
