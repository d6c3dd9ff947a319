// Browser test of the shell against the test build and the stub backend, in
// Debian's Chromium: boot, theme and language switch redraw, pane dividers
// and their stored widths. Screenshots go to ORVANTA_WEB_SHOTS.
//
// Environment: ORVANTA_WEB_DIST_TEST (the test build), ORVANTA_WEB_SHOTS (folder).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { loadSource, startServer } from "../serve.mjs";
import { dragDivider, launchChromium, sentCount, toastCount, toastTexts, toastWaiter, waitForSent } from "./bench_page.mjs";

const dist = process.env.ORVANTA_WEB_DIST_TEST;
const shots = process.env.ORVANTA_WEB_SHOTS ?? join(tmpdir(), "orvanta-web-shots");

let server;
let context;
let page;
// Waits for the next toast of a kind with a text (toasts in the order they came).
const toast = toastWaiter(() => page);
let profile;
let dictionaries;
const violations = [];


const bench = (path, body) =>
  fetch(server.url + path, { method: "POST", body: JSON.stringify(body), headers: { "content-type": "application/json" } });

async function calls(name) {
  const all = await (await fetch(server.url + "/__bench/calls")).json();
  return all.filter((c) => c.name === name);
}

const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });

before(async () => {
  assert.ok(dist, "ORVANTA_WEB_DIST_TEST must name the test build");
  mkdirSync(shots, { recursive: true });
  dictionaries = (await loadSource("src/i18n/i18n.ts")).dictionaries;
  server = await startServer(dist);
  profile = mkdtempSync(join(tmpdir(), "orvanta-chromium-"));
  context = await launchChromium(profile);

  page = context.pages()[0] ?? (await context.newPage());
  page.on("console", (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  page.on("pageerror", (e) => violations.push(String(e)));
});

after(async () => {
  await context?.close();
  await server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function viewTexts() {
  return page.evaluate(() => {
    const text = (sel) => document.querySelector(sel)?.innerText.replace(/\s+/g, " ").trim() ?? null;
    return {
      sidebar: text(".sidebar"),
      list: text(".list"),
      reader: text(".reader"),
      search: document.querySelector(".list .search-btn")?.getAttribute("aria-label"),
    };
  });
}

test("boots under the content security policy with the stored settings", async () => {
  await page.goto(server.url + "/");
  await page.waitForSelector(".workspace");
  assert.equal(await page.title(), "Orvanta orvanta");
  assert.equal(await page.getAttribute("html", "data-theme"), "light");
  assert.equal(await page.getAttribute("html", "data-scale"), "standard");
  const zh = dictionaries.zh;
  const texts = await viewTexts();
  assert.ok(texts.sidebar.includes(zh.allInboxes), texts.sidebar);
  assert.ok(texts.sidebar.includes("12"), "unread count of the inbox");
  assert.ok(texts.reader.includes(zh.selectMessage));
  assert.deepEqual(violations, []);
  await shot("shell-light-zh");
  await page.hover(`.sidebar-foot button[aria-label="${zh.settings}"]`);
  const tip = await page.waitForSelector(".tooltip");
  // The key caps name the shortcut as the menus do on Linux.
  assert.equal((await tip.innerText()).replace(/\s+/g, " "), `${zh.settings} Ctrl+,`);
  await shot("shell-tooltip");
  await page.hover(`.sidebar-foot button[aria-label="${zh.toggleTheme}"]`);
  await page.waitForFunction((text) => document.querySelector(".tooltip")?.innerText.includes(text), zh.themeDark);
  assert.equal((await page.locator(".tooltip kbd").innerText()).trim(), "Shift+Ctrl+L");
  await page.mouse.move(900, 600);
  await page.waitForSelector(".tooltip", { state: "detached" });
});

test("answers that come before the first frame are shown", async () => {
  // The answers the page got at boot, given again at once by a page of its own
  // whose frames come late (as on a busy computer): they change the state before
  // the views' effects have run.
  const answers = await page.evaluate(() =>
    Object.fromEntries(window.__orvantaSent.filter((c) => c.answered && c.ok).map((c) => [c.name + JSON.stringify(c.args), c.answer])),
  );
  const quick = await context.newPage();
  try {
    await quick.addInitScript((table) => {
      window.requestAnimationFrame = () => 0;
      window.cancelAnimationFrame = () => undefined;
      const pass = window.fetch;
      window.fetch = function (input, init) {
        const path = new URL(String(input), location.href).pathname;
        const key = path.startsWith("/ipc/") ? decodeURIComponent(path.slice("/ipc/".length)) + init?.body : "";
        if (!(key in table)) return pass.call(this, input, init);
        return Promise.resolve(new Response(JSON.stringify(table[key]), { headers: { "content-type": "application/json" } }));
      };
    }, answers);
    await quick.goto(server.url + "/");
    const zh = dictionaries.zh;
    await quick.waitForFunction((text) => document.querySelector(".list")?.innerText.includes(text), zh.inboxZero, { timeout: 10_000, polling: 100 });
    assert.ok((await quick.locator(".sidebar").innerText()).includes("12"), "unread count of the inbox");
  } finally {
    await quick.close();
  }
});

test("theme switch redraws in the dark palette and stores an explicit theme", async () => {
  await page.click(`.sidebar-foot button[aria-label="${dictionaries.zh.toggleTheme}"]`);
  await page.waitForSelector('html[data-theme="dark"]');
  await page.waitForFunction(() => !document.documentElement.classList.contains("theme-anim"));
  const saved = await calls("set_settings");
  assert.equal(saved.at(-1).args.settings.theme, "dark");
  const bg = await page.evaluate(() => getComputedStyle(document.querySelector(".reader")).backgroundColor);
  assert.equal(bg, "rgb(28, 30, 36)");
  await shot("shell-dark-zh");
  // The native menu's toggle arrives as an event over the bench's event stream.
  await bench("/__bench/emit", { event: "menu://toggle-theme", payload: null });
  await page.waitForSelector('html[data-theme="light"]');
});

test("switching the language at run time redraws every visible view", async () => {
  for (const lang of ["en", "ja", "ko", "zh"]) {
    await page.evaluate((l) => window.orvantaBench.patchSettings({ language: l }), lang);
    const d = dictionaries[lang];
    await page.waitForFunction((title) => document.querySelector(".list h1")?.textContent === title, d.unified);
    const texts = await viewTexts();
    const want = {
      sidebar: [d.allInboxes, d.pinned, d.drafts, d.sent, d.customFolders, d.archive, d.snoozed, d.moreFolders],
      list: [d.unified, d.inboxZero, d.inboxZeroHint],
      reader: [d.selectMessage, d.selectMessageHint],
    };
    for (const [view, keys] of Object.entries(want)) {
      for (const text of keys) assert.ok(texts[view].includes(text), `${lang} ${view}: ${text} in ${texts[view]}`);
    }
    assert.equal(texts.search, d.search);
    // Nothing of another language is left on the screen.
    for (const other of ["zh", "en", "ja", "ko"].filter((l) => l !== lang)) {
      const o = dictionaries[other];
      for (const key of ["selectMessageHint", "inboxZeroHint", "unified"]) {
        if (o[key] !== d[key]) assert.ok(!Object.values(texts).join(" ").includes(o[key]), `${lang}: ${other}.${key} still shown`);
      }
    }
    await shot(`shell-lang-${lang}`);
  }
  const saved = await calls("set_settings");
  assert.equal(saved.at(-1).args.settings.language, "zh");
});

test("dividers resize the panes within their limits and the widths are remembered", async () => {
  const width = (sel) => page.evaluate((s) => document.querySelector(s).getBoundingClientRect().width, sel);
  const drag = (sel, dx) => dragDivider(page, sel, dx);
  assert.equal(await width(".sidebar"), 240);
  assert.equal(await width(".list"), 360);
  await drag(".divider-sb", -400);
  assert.equal(await width(".sidebar"), 180);
  await drag(".divider-sb", 60);
  assert.equal(await width(".sidebar"), 240);
  await drag(".divider-ls", 600);
  assert.equal(await width(".list"), 640);
  await drag(".divider-ls", -100);
  assert.equal(await width(".list"), 540);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("orvanta.layout.v1")));
  assert.deepEqual(stored, { sb: 240, ls: 540, sbHidden: false });
  await page.reload();
  await page.waitForSelector(".workspace");
  assert.equal(await width(".sidebar"), 240);
  assert.equal(await width(".list"), 540);
  await shot("shell-resized");
  await page.evaluate(() => localStorage.removeItem("orvanta.layout.v1"));
});

test("a press on a pane's top strip moves the window; one on its buttons does not", async () => {
  const strip = await page.locator(".sidebar .pane-top").boundingBox();
  const button = await page.locator(".sidebar .pane-top button").first().boundingBox();
  const drag = "plugin:window|start_dragging";
  const before = await sentCount(page, drag);
  await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
  await page.mouse.click(strip.x + 4, strip.y + strip.height / 2);
  // Once the strip's press has asked for a drag, the button's press (before it) has
  // asked for whatever it would: only the strip's press asked for one.
  await waitForSent(page, drag, before + 1);
  assert.equal(await sentCount(page, drag), before + 1);
});

test("a failed settings save shows one error toast; no account shows the welcome card", async () => {
  await bench("/__bench/state", { failSettings: true });
  const from = await toastCount(page);
  await page.click(`.sidebar-foot button[aria-label="${dictionaries.zh.toggleTheme}"]`);
  await page.click(`.sidebar-foot button[aria-label="${dictionaries.zh.toggleTheme}"]`);
  await toast("error", "");
  // The second failure's toast replaces the first: one at a time, of one text.
  assert.ok((await page.locator(".toast").count()) <= 1);
  const texts = await toastTexts(page, from);
  assert.deepEqual([...new Set(texts)], ["操作失败：本地数据库错误：database is locked"]);
  await shot("shell-toast");
  await bench("/__bench/state", { failSettings: false, accounts: [] });
  await page.reload();
  await page.waitForSelector(".welcome");
  assert.ok((await page.locator(".welcome").innerText()).includes(dictionaries.zh.noAccountTitle));
  await shot("shell-welcome");
  assert.deepEqual(violations, []);
});
