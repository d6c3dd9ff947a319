// Browser test of what surrounds the mail: a failed manual sync, a count of one,
// the palette's shortcut hints, the snooze picker late in the evening, the settings dialog
// scrolled, and the add-account wizard without Google sign-in, against the stub
// backend's canned mail. Screenshots go to ORVANTA_WEB_SHOTS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer } from "../serve.mjs";
import { openBench, waitForToast } from "./bench_page.mjs";

let bench;
let page;
let en;

before(async () => {
  bench = await openBench({ start: () => startServer(process.env.ORVANTA_WEB_DIST_TEST, 0, { mail: true }) });
  page = bench.page;
  en = bench.dictionaries.en;
  page.setDefaultTimeout(15_000);
  await page.goto(bench.server.url + "/");
  await page.waitForSelector(".msg-row");
  await page.evaluate(() => window.orvantaBench.patchSettings({ language: "en" }));
  await page.waitForFunction(() => document.querySelector(".list h1")?.textContent === "Unified Inbox");
});

after(async () => {
  await bench?.close();
});

test("a manual sync that fails says so, with the server's reason", async () => {
  const accounts = await (await fetch(bench.server.url + "/ipc/list_accounts", { method: "POST", body: "{}" })).json();
  const [first] = accounts;
  await page.click(`.sidebar button[aria-label="${en.syncNow}"]`);
  await bench.waitCall("sync_now");
  const reason = "IMAP 错误：[AUTHENTICATIONFAILED] Authentication failed.";
  await bench.emit("mail://accounts", accounts.map((a) => (a.id === first.id ? { ...a, status: "syncing" } : a)));
  await bench.emit("mail://accounts", accounts.map((a) => (a.id === first.id ? { ...a, status: "error", lastError: reason } : a)));
  const name = String(first.displayName ?? "").trim() || first.email;
  await waitForToast(page, "error", en.syncFailedToast.replace("{a}", name).replace("{e}", reason));
  // It stays until closed; the screenshot once it has come in.
  await page.waitForFunction(() => document.querySelector(".toast-error")?.getAnimations().length === 0);
  await bench.shot("surroundings-sync-failed");
  await page.click(".toast-error .toast-close");
  await bench.emit("mail://accounts", accounts);
});

test("a count of one message reads in the singular", async () => {
  // The junk folders hold one unread message.
  if (!(await page.locator('[data-key="role:junk:*"]').count())) await page.click(".sidebar .more-toggle");
  await page.click('[data-key="role:junk:*"]');
  await page.click(`.list button[aria-label="${en.listViewUnread}"]`);
  await page.waitForFunction((text) => document.querySelector(".list .subtitle")?.textContent.endsWith(` · ${text}`), en.countUnitOne.replace("{n}", "1"));
  await bench.shot("surroundings-one-message");
  await page.click(`.list button[aria-label="${en.listViewUnread}"]`);
  await page.click('[data-key="role:inbox:*"]');
  await page.waitForSelector(".msg-row");
});

test("the palette writes its shortcuts as Ctrl, Shift and Alt on Linux", async () => {
  await page.evaluate(() => window.dispatchEvent(new Event("mail:palette")));
  await page.waitForSelector(".cp-item kbd");
  const hints = await page.locator(".cp-item kbd").allInnerTexts();
  assert.ok(hints.includes("Ctrl+N") && hints.includes("Shift+Ctrl+L") && hints.includes("Ctrl+Alt+S"), hints.join(" "));
  for (const h of hints) assert.doesNotMatch(h, /[⌘⇧⌥⌃]/);
  await bench.shot("surroundings-palette");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".cp-item", { state: "detached" });
});

test("late in the evening the snooze picker names tomorrow evening", async () => {
  const late = new Date();
  late.setHours(21, 33, 0, 0);
  await page.clock.setFixedTime(late);
  await page.locator(".msg-row .row-main").first().click();
  await page.waitForSelector(".reader .card.open");
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("h");
  await page.waitForSelector(".snooze-picker");
  const items = await page.locator(".snooze-picker .menu-item").allInnerTexts();
  assert.ok(items.some((t) => t.startsWith(en.snoozeTomorrow19)), items.join(" | "));
  assert.ok(!items.some((t) => t.startsWith(en.snoozeTonight19)), items.join(" | "));
  await bench.shot("surroundings-snooze-late");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".snooze-picker", { state: "detached" });
  await page.clock.resume();
});

test("the settings' close button stays clear of scrolled rows", async () => {
  await page.click(`.sidebar button[aria-label="${en.settings}"]`);
  await page.click('.settings-tab[data-tab="shortcuts"]');
  await page.waitForSelector(".settings-body .key-row");
  // The shortcuts are longer than the dialog: scrolled half way, rows pass
  // under the top of the tab, never under the close button.
  const scrolled = await page.evaluate(() => {
    const body = document.querySelector(".settings-body");
    body.scrollTop = (body.scrollHeight - body.clientHeight) / 2;
    return body.scrollTop;
  });
  assert.ok(scrolled > 100, `scrolled by ${scrolled}`);
  const close = await page.locator(".settings-close").boundingBox();
  const body = await page.locator(".settings-body").boundingBox();
  assert.ok(body.y >= close.y + close.height, `the rows start at ${body.y}, the button ends at ${close.y + close.height}`);
  const onTop = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest(".settings-close, .key-row")?.className, [close.x + close.width / 2, close.y + close.height / 2]);
  assert.match(onTop, /settings-close/);
  await bench.shot("surroundings-settings-scrolled");
  await page.click(".settings-close");
  await page.waitForSelector(".settings-body", { state: "detached" });
});

test("the wizard offers no Google sign-in without a client, and Back clears a failed test", async () => {
  await bench.state({ answers: { oauth_configured: false }, errors: { add_account: "IMAP 登录失败：[AUTHENTICATIONFAILED] Authentication failed." } });
  await page.evaluate(() => window.dispatchEvent(new Event("mail:palette")));
  await page.keyboard.type("add account");
  await page.click('.cp-item[data-id="add-account"]');
  await page.waitForSelector('.wz-choice[data-road="other"]');
  await bench.waitCall("oauth_configured");
  assert.equal(await page.locator('.wz-choice[data-road="gmail"]').count(), 0);
  await bench.shot("surroundings-wizard-chooser");
  await page.click('.wz-choice[data-road="other"]');
  await page.fill(".wz-email", "lin@example.com");
  await page.click(".wz-manual .link-btn");
  await page.fill(".imap input", "imap.example.com");
  await page.fill(".smtp input", "smtp.example.com");
  await page.click(".wz-next:not([disabled])");
  await page.fill(".wz-password", "wrong");
  await page.click(".wz-add");
  await page.waitForSelector(".wizard .wz-error");
  await page.click(`.wizard .dialog-foot button:has-text("${en.back}")`);
  await page.click(".wz-next:not([disabled])");
  await page.waitForSelector(".wz-password");
  assert.equal(await page.locator(".wizard .wz-error").count(), 0);
  await bench.shot("surroundings-wizard-back");
  await page.keyboard.press("Escape");
  await bench.state({ answers: {}, errors: {} });
});
