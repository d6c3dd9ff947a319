// Browser tests of the interface against the native bench host (orvanta_web_host):
// the real permission check, dispatcher and store behind the page, in Debian's
// Chromium. Boot with stored and with unreadable settings, theme and language
// switches that persist, pane widths, an engine event that reloads the list, a
// command the main window may not call, invocations from subframes, and the content
// security policy against an injected inline script. Screenshots go to
// ORVANTA_WEB_SHOTS.
//
// Environment: ORVANTA_WEB_HOST (the host program), ORVANTA_WEB_DIST_TEST, ORVANTA_WEB_SHOTS.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { dragDivider, openBench, startNativeHost, waitForToast } from "../../desktop/web/tests/browser/bench_page.mjs";
import { loadSource } from "../../desktop/web/tests/serve.mjs";

const NOT_ALLOWED = (name) => `Command ${name} not allowed by ACL`;

let bench;
let page;
let d;
let DEFAULT_SETTINGS;
const NOW = Date.now();

const seed = async (body) => {
  const res = await bench.post("/__bench/seed", body);
  assert.equal(res.status, 204, await res.text());
};
const allCalls = async () => (await fetch(bench.server.url + "/__bench/calls")).json();
const subjects = () => page.locator(".msg-row .row-subject").allInnerTexts();
const message = (uid, subject) => ({ accountId: "acc-1", folderPath: "INBOX", uid, subject, from: "chen.jing@example.com", date: NOW - uid * 60_000, seen: uid % 2 === 0 });

// The page is up with its list. When the bench host's store holds no account, the
// page shows the welcome card over the workspace; it is set aside so that the panes
// can be reached.
async function ready() {
  await page.waitForSelector(".msg-row");
  if (await page.locator(".welcome").count()) await page.addStyleTag({ content: ".welcome { display: none }" });
}

before(async () => {
  ({ DEFAULT_SETTINGS } = await loadSource("src/shell/settings.ts"));
  bench = await openBench({ start: () => startNativeHost() });
  page = bench.page;
  d = bench.dictionaries;
});

after(async () => {
  await bench?.close();
});

test("boots with the stored settings and the stored mail", async () => {
  await seed({
    settings: { ...DEFAULT_SETTINGS, theme: "dark", language: "en" },
    accounts: [{ id: "acc-1", email: "lin.wei@example.com", displayName: "Lin Wei" }],
    folders: [{ accountId: "acc-1", path: "INBOX", role: "inbox" }],
    messages: [message(1, "Quarterly report"), message(2, "Lunch on Friday"), message(3, "Build is green")],
  });
  await page.goto(bench.server.url + "/");
  await ready();
  assert.equal(await page.getAttribute("html", "data-theme"), "dark");
  assert.equal(await page.locator(".list h1").innerText(), d.en.unified);
  assert.deepEqual(await subjects(), ["Quarterly report", "Lunch on Friday", "Build is green"]);
  // The page's token is gone from the document once the bridge has it.
  assert.equal(await page.locator('meta[name="orvanta-frame"]').count(), 0);
  const boot = (await allCalls()).find((c) => c.name === "get_settings");
  assert.equal(boot.ok, true);
  assert.deepEqual(bench.violations, []);
  await bench.shot("host-boot-dark-en");
});

test("theme and language switches are saved by the real set_settings and survive a reload", async () => {
  await page.click(`.sidebar-foot button[aria-label="${d.en.toggleTheme}"]`);
  await page.waitForSelector('html[data-theme="light"]');
  await page.evaluate(() => window.orvantaBench.patchSettings({ language: "ja" }));
  await page.waitForFunction((t) => document.querySelector(".list h1")?.textContent === t, d.ja.unified);
  const saves = (await allCalls()).filter((c) => c.name === "set_settings");
  assert.ok(saves.length >= 2 && saves.every((c) => c.ok), JSON.stringify(saves));
  await page.reload();
  await ready();
  assert.equal(await page.getAttribute("html", "data-theme"), "light");
  assert.equal(await page.locator(".list h1").innerText(), d.ja.unified);
  await bench.shot("host-light-ja");
  await page.evaluate(() => window.orvantaBench.patchSettings({ language: "zh" }));
  await page.waitForFunction((t) => document.querySelector(".list h1")?.textContent === t, d.zh.unified);
});

test("dividers resize the panes and the widths are remembered across a reload", async () => {
  const width = (sel) => page.evaluate((s) => document.querySelector(s).getBoundingClientRect().width, sel);
  const drag = (sel, dx) => dragDivider(page, sel, dx);
  await drag(".divider-sb", 500);
  await drag(".divider-ls", 80);
  assert.equal(await width(".sidebar"), 340);
  assert.equal(await width(".list"), 440);
  await page.reload();
  await ready();
  assert.equal(await width(".sidebar"), 340);
  assert.equal(await width(".list"), 440);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("orvanta.layout.v1"))), { sb: 340, ls: 440, sbHidden: false });
  await bench.shot("host-resized");
  await page.evaluate(() => localStorage.removeItem("orvanta.layout.v1"));
  await page.reload();
  await ready();
});

test("a change event from the engine reaches the page over the event stream and reloads the list", async () => {
  const before = (await allCalls()).filter((c) => c.name === "list_messages").length;
  await seed({ messages: [{ ...message(0, "Fresh arrival"), date: NOW }], announce: true });
  await page.waitForFunction(() => document.querySelector(".msg-row .row-subject")?.textContent === "Fresh arrival");
  assert.deepEqual(await subjects(), ["Fresh arrival", "Quarterly report", "Lunch on Friday", "Build is green"]);
  const after = (await allCalls()).filter((c) => c.name === "list_messages").length;
  assert.ok(after > before);
  await bench.shot("host-event-reload");
});

test("the permission check refuses what the window may not call; the top frame's token is required", async () => {
  // The test plays the top page: it holds the token the host wrote into the document it loaded.
  const html = await (await page.goto(bench.server.url + "/")).text();
  const token = html.match(/<meta name="orvanta-frame" content="([0-9a-f]+)">/)?.[1];
  assert.ok(token, "the top document carries a token");
  await ready();
  const call = (name, args = {}, frame = token) =>
    page.evaluate(
      async ([n, a, t]) => {
        const headers = { "content-type": "application/json" };
        if (t) headers["x-orvanta-frame"] = t;
        const r = await fetch(`/ipc/${n}`, { method: "POST", headers, body: JSON.stringify(a) });
        return [r.status, await r.json()];
      },
      [name, args, frame],
    );
  const cases = [
    // window, command, token, status, answer (null: not checked beyond the status)
    ["main", "submit_auth_code", token, 403, NOT_ALLOWED("submit_auth_code")],
    ["main", "get_settings", token, 200, null],
    ["main", "list_accounts", null, 403, NOT_ALLOWED("list_accounts")],
    ["main", "list_accounts", "0".repeat(48), 403, NOT_ALLOWED("list_accounts")],
    ["auth-window", "list_accounts", token, 403, NOT_ALLOWED("list_accounts")],
    ["other", "get_settings", token, 403, NOT_ALLOWED("get_settings")],
  ];
  for (const [label, name, frame, status, answer] of cases) {
    await bench.post("/__bench/window", { label });
    const [got, body] = await call(name, {}, frame);
    assert.equal(got, status, `${label} ${name}: ${JSON.stringify(body)}`);
    if (answer !== null) assert.equal(body, answer);
  }
  await bench.post("/__bench/window", { label: "main" });
  // A page cannot reach the bench controls to claim another window.
  const control = await page.evaluate(() => fetch("/__bench/window", { method: "POST", body: '{"label":"auth-window"}' }).then((r) => r.status));
  assert.equal(control, 403);
  // The event stream wants the token too.
  assert.equal((await fetch(bench.server.url + "/events")).status, 403);
  // Only a top-level navigation is handed a token.
  const pageFor = (dest) => fetch(bench.server.url + "/", { headers: { "sec-fetch-dest": dest } }).then((r) => r.text());
  assert.match(await pageFor("document"), /name="orvanta-frame"/);
  for (const dest of ["iframe", "empty"]) assert.doesNotMatch(await pageFor(dest), /orvanta-frame/);
});

test("invocations from subframes are refused: by the page's bridge and by the host", async () => {
  const refusedSince = async (n) => (await allCalls()).slice(n).filter((c) => !c.ok && String(c.answer).endsWith("not allowed by ACL"));
  const mark = (await allCalls()).length;
  // A same-origin about:srcdoc frame in which script runs (as if a sanitiser let it
  // through): it finds no token and its direct call is refused natively.
  await page.evaluate(() => {
    const f = document.createElement("iframe");
    f.id = "leak";
    f.srcdoc = "<p>mail body</p>";
    document.body.appendChild(f);
  });
  const srcdoc = await (await page.waitForSelector("#leak")).contentFrame();
  await srcdoc.waitForLoadState();
  assert.equal(await srcdoc.evaluate(() => location.href), "about:srcdoc");
  const [status, answer, stolen] = await srcdoc.evaluate(async () => {
    const r = await fetch("/ipc/list_accounts", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
    return [r.status, await r.json(), window.top.document.querySelector('meta[name="orvanta-frame"]')];
  });
  assert.deepEqual([status, answer, stolen], [403, NOT_ALLOWED("list_accounts"), null]);
  assert.equal((await refusedSince(mark)).length, 1);

  // The interface itself loaded into a subframe: its bridge refuses every call before
  // sending, so it boots on the defaults and nothing of it reaches the host.
  const mark2 = (await allCalls()).length;
  await page.evaluate(() => {
    const f = document.createElement("iframe");
    f.id = "nested";
    f.src = "/";
    f.style.cssText = "position:fixed;right:8px;bottom:8px;width:480px;height:320px;z-index:9999;border:2px solid red";
    document.body.appendChild(f);
  });
  const nested = await (await page.waitForSelector("#nested")).contentFrame();
  await nested.waitForSelector(".workspace");
  await nested.evaluate(() => window.orvantaBench.patchSettings({ theme: "dark" }));
  await waitForToast(nested, "", NOT_ALLOWED("set_settings"));
  await bench.shot("host-subframes");
  // A call of the frame's that reached the host would have been refused there.
  assert.deepEqual(await refusedSince(mark2), []);
  await page.evaluate(() => document.querySelectorAll("#leak, #nested").forEach((f) => f.remove()));
});

test("the content security policy blocks an inline script injected into the page", async () => {
  const res = await fetch(bench.server.url + "/");
  assert.equal(
    res.headers.get("content-security-policy"),
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; frame-src 'self'; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost",
  );
  const [directive, ran] = await page.evaluate(async () => {
    const violation = new Promise((resolve) => document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true }));
    const s = document.createElement("script");
    s.textContent = "window.__injected = true";
    document.body.appendChild(s);
    return [await violation, window.__injected === true];
  });
  assert.equal(directive, "script-src-elem");
  assert.equal(ran, false);
  bench.violations.length = 0;
});

test("boots on the defaults when the stored settings cannot be read; the next change stores them", async () => {
  await seed({ settingsRow: "{broken" });
  await page.reload();
  await ready();
  const boot = (await allCalls()).filter((c) => c.name === "get_settings").at(-1);
  assert.equal(boot.ok, false);
  assert.match(boot.answer, /^本地数据库错误：/);
  assert.equal(await page.getAttribute("html", "data-scale"), "standard");
  assert.equal(await page.locator(".list h1").innerText(), d.zh.unified);
  assert.equal(await page.getAttribute("html", "data-theme"), "light");
  await bench.shot("host-defaults");
  await page.click(`.sidebar-foot button[aria-label="${d.zh.toggleTheme}"]`);
  await page.waitForSelector('html[data-theme="dark"]');
  await page.reload();
  await ready();
  assert.equal(await page.getAttribute("html", "data-theme"), "dark");
  assert.equal((await allCalls()).filter((c) => c.name === "get_settings").at(-1).ok, true);
  assert.deepEqual(bench.violations, []);
});
