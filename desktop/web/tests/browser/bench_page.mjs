// One Chromium page on the test build served by the stub backend, with helpers for
// the bench controls: state, events, recorded calls and screenshots.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createServer } from "node:https";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { loadSource, startServer } from "../serve.mjs";

// Debian's Chromium, headless, on a profile folder of the caller's (Playwright
// turns Chromium's own sandbox off, so it also runs as root). With
// ORVANTA_WEB_CPU_THROTTLE=N every page of it runs N times slower than the machine
// allows (DevTools' CPU throttling), as on a slow or loaded computer.
export async function launchChromium(profile, { viewport = { width: 1280, height: 800 }, args = [] } = {}) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", ...args],
  });
  await context.addInitScript(recordToasts);
  await context.addInitScript(recordCommands);
  const rate = Number(process.env.ORVANTA_WEB_CPU_THROTTLE ?? 1);
  if (rate > 1) {
    for (const page of context.pages()) await throttle(page, rate);
    context.on("page", (page) => void throttle(page, rate));
  }
  return context;
}

// Runs in every page before its own scripts: notes each toast the page draws, as
// it is drawn. A toast goes after a few seconds, and a test on a busy computer may
// look only after that; it reads the notes instead (waitForToast).
function recordToasts() {
  const seen = (window.__orvantaToasts = []);
  // Tells this document's notes from those of the page before a reload.
  window.__orvantaToastsOf = `${Date.now()}-${Math.random()}`;
  const note = () => {
    for (const el of document.querySelectorAll(".toast")) {
      const kind = [...el.classList].find((c) => c.startsWith("toast-"))?.slice("toast-".length) ?? "";
      const text = el.textContent ?? "";
      if (!seen.some((t) => t.el === el && t.text === text)) seen.push({ el, kind, text });
    }
  };
  new MutationObserver(note).observe(document, { subtree: true, childList: true, characterData: true });
}

// Runs in every page before its own scripts: notes every command the page sends to
// the bench backend, in the order the page sends them (their requests may reach the
// backend in another order), with its arguments and, once it has come, its answer.
function recordCommands() {
  const sent = (window.__orvantaSent = []);
  const pageFetch = window.fetch;
  window.fetch = function (input, init) {
    const reply = pageFetch.call(this, input, init);
    let path = "";
    try {
      path = new URL(input instanceof Request ? input.url : String(input), location.href).pathname;
    } catch {}
    if (!path.startsWith("/ipc/")) return reply;
    const call = { name: decodeURIComponent(path.slice("/ipc/".length)), args: null, answered: false };
    try {
      call.args = typeof init?.body === "string" ? JSON.parse(init.body) : null;
    } catch {}
    sent.push(call);
    reply.then(
      (res) =>
        res
          .clone()
          .json()
          .then((answer) => Object.assign(call, { ok: res.ok, answer, answered: true }))
          .catch(() => Object.assign(call, { ok: false, answered: true })),
      () => Object.assign(call, { ok: false, answered: true }),
    );
    return reply;
  };
}

// Waits until the message list of `page` shows what it was asked for: the shell's
// mailbox, search and search account are `want`'s (each when given), and its rows
// are the answer the page got to a list_messages call of its current query (not rows
// of what was shown before, such as a search closed just now still reloading).
export function listShows(page, want = {}) {
  return page.waitForFunction((w) => {
    const shell = window.orvantaBench.views.shell;
    const s = shell.state;
    const query = shell.listQuery(0, 1);
    const canon = (v) => (v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v);
    const same = (a, b) => JSON.stringify(canon(a)) === JSON.stringify(canon(b));
    if (w.mailbox && !same(s.mailbox, w.mailbox)) return false;
    if (w.search !== undefined && s.search !== w.search) return false;
    if ("searchAccount" in w && s.searchAccount !== w.searchAccount) return false;
    const shown = s.page.items.map((m) => m.id);
    const asked = (q) => same(q.mailbox, query.mailbox) && (q.search ?? "") === (query.search ?? "") && !!q.unreadOnly === !!query.unreadOnly && q.threaded === query.threaded;
    const answers = window.__orvantaSent.filter((c) => c.name === "list_messages" && c.ok && c.args?.query && c.args.query.limit !== 1 && asked(c.args.query));
    return answers.slice(-3).some((c) => same(c.answer.items.map((m) => m.id), shown));
  }, want);
}

// Waits until every list_messages `page` sent has its answer: no reload of the list
// is under way that could move its rows.
export const listIdle = (page) => page.waitForFunction(() => window.__orvantaSent.every((c) => c.name !== "list_messages" || c.answered));

// How many `name` commands `page` has sent so far.
export const sentCount = (page, name) => page.evaluate((n) => window.__orvantaSent.filter((c) => c.name === n).length, name);

// Waits until `page` has sent at least `count` commands `name`.
export const waitForSent = (page, name, count) =>
  page.waitForFunction(([n, k]) => window.__orvantaSent.filter((c) => c.name === n).length >= k, [name, count]);

// How many toasts `page` (or a frame) has drawn so far.
export const toastCount = (target) => target.evaluate(() => window.__orvantaToasts.length);

// The texts of the toasts `page` (or a frame) drew since the `from`-th.
export const toastTexts = (target, from = 0) => target.evaluate((f) => window.__orvantaToasts.slice(f).map((t) => t.text), from);

// Waits until `page` (or a frame) has drawn a toast of `kind` ("success", "error",
// "info", or any when empty) whose text includes `part`, from its `from`-th toast on
// (`from` counts in the document `of`; in another one, such as the page after a
// reload, from its first toast); gives that toast's place and its document.
export async function waitForToast(target, kind, part, from = 0, of = undefined) {
  const found = await target.waitForFunction(
    ([k, p, f, o]) => {
      const doc = window.__orvantaToastsOf;
      const start = o === undefined || o === doc ? f : 0;
      const at = window.__orvantaToasts.findIndex((t, i) => i >= start && (!k || t.kind === k) && t.text.includes(p));
      return at >= 0 ? { at, of: doc } : null;
    },
    [kind, part, from, of],
  );
  return found.jsonValue();
}

// A waitForToast that takes the toasts in the order they came: each wait looks only
// at toasts drawn after the one the last wait found, so the same text shown again
// must be drawn again. `target` gives the page (or frame) when called.
export function toastWaiter(target) {
  let next = 0;
  let of;
  return async (kind, part) => {
    const found = await waitForToast(target(), kind, part, next, of);
    next = found.at + 1;
    of = found.of;
  };
}

// Makes `page` run `rate` times slower (1: full speed again).
export async function throttle(page, rate) {
  const session = await page.context().newCDPSession(page);
  await session.send("Emulation.setCPUThrottlingRate", { rate });
}

// Clicks the middle of `selector` and types `text` as one burst of input events,
// sent together without waiting for the page between them, as a quick typist on a
// busy computer gives them: the keys are queued behind the click before the page
// has drawn what the click opened.
export async function clickThenType(page, selector, text) {
  const box = await page.locator(selector).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const session = await page.context().newCDPSession(page);
  const sent = [
    session.send("Input.dispatchMouseEvent", { type: "mousePressed", x, y, button: "left", clickCount: 1 }),
    session.send("Input.dispatchMouseEvent", { type: "mouseReleased", x, y, button: "left", clickCount: 1 }),
  ];
  for (const key of text) {
    const code = key.toUpperCase().charCodeAt(0);
    sent.push(session.send("Input.dispatchKeyEvent", { type: "keyDown", key, text: key, unmodifiedText: key, windowsVirtualKeyCode: code }));
    sent.push(session.send("Input.dispatchKeyEvent", { type: "keyUp", key, windowsVirtualKeyCode: code }));
  }
  await Promise.all(sent);
  await session.detach();
}

// A "remote" https host on a loopback port (a throwaway self-signed certificate made
// in `dir`; the browser must run with --ignore-certificate-errors) that answers every
// request with a small picture and counts the paths asked for in `hits`.
export async function startRemoteHost(dir) {
  const key = join(dir, "remote.key");
  const cert = join(dir, "remote.crt");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", key, "-out", cert], { stdio: "ignore" });
  const hits = [];
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    hits.push(req.url);
    res.writeHead(200, { "content-type": "image/svg+xml", "access-control-allow-origin": "*" });
    res.end('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#e5484d"/></svg>');
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { url: `https://127.0.0.1:${server.address().port}`, hits, close: () => new Promise((ok) => server.close(ok)) };
}

// Drags a pane divider of `page` horizontally by `dx` pixels with the primary button,
// waiting until the page has seen the drag start and end.
export async function dragDivider(page, selector, dx) {
  const box = await page.locator(selector).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y, { steps: 4 });
  await page.mouse.move(x + dx, y, { steps: 4 });
  await page.waitForFunction(() => document.body.classList.contains("col-resizing"));
  await page.mouse.up();
  await page.waitForFunction(() => !document.body.classList.contains("col-resizing"));
}

// Starts the native bench host (ORVANTA_WEB_HOST) with `args` on a free port; resolves
// once it prints its address, with the "mail" line's record when it printed one.
export function startNativeHost(args = []) {
  const program = process.env.ORVANTA_WEB_HOST;
  assert.ok(program, "ORVANTA_WEB_HOST must name the bench host");
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    child.once("exit", (code, signal) => reject(new Error(`bench host ended early: ${code ?? signal}`)));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = out.match(/listening (http:\/\/\S+)/);
      if (!m) return;
      child.removeAllListeners("exit");
      const mail = out.match(/^mail (\{.*\})$/m);
      resolve({
        url: m[1],
        mail: mail ? JSON.parse(mail[1]) : null,
        close: () =>
          new Promise((done) => {
            if (child.exitCode !== null || child.signalCode !== null) return done();
            child.once("exit", () => done());
            child.kill("SIGTERM");
          }),
      });
    });
  });
}

// The calls of command `name` that the backend at `url` recorded, from the
// `from`-th recorded call of any command on.
export async function recordedCalls(url, name, from = 0) {
  const all = await (await fetch(url + "/__bench/calls")).json();
  return all.slice(from).filter((c) => c.name === name);
}

// Asks `probe` every `every` ms until it gives a truthy value, which it returns;
// fails naming `what` after `limit` ms (generous: the bound only ends a test that
// would never pass, and a loaded two-core machine is slow).
export async function until(what, probe, { every = 50, limit = 30_000 } = {}) {
  for (const end = Date.now() + limit; ; ) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// Waits (bounded) until the backend has recorded `count` calls of `name`: the page
// sends a command after the click or key press that asks for it has returned.
export async function waitForCalls(url, name, count = 1, from = 0) {
  return until(`${count} ${name} calls`, async () => {
    const c = await recordedCalls(url, name, from);
    return c.length >= count && c;
  });
}

// The call of `name` that `action` makes, awaited rather than read at once: the
// page sends it after the click or key press has returned (and often after its
// optimistic change is drawn).
export async function recordedCallOf(url, name, action, from = 0) {
  const before = (await recordedCalls(url, name, from)).length;
  await action();
  return (await waitForCalls(url, name, before + 1, from))[before];
}

// Waits until the focus is inside `selector`. A view that takes the focus does so
// once it is drawn, a frame after it appears: keys pressed before then reach the
// list's shortcuts instead.
export function focusWithin(page, selector) {
  return page.waitForFunction((s) => document.activeElement?.closest(s), selector);
}

// Waits until every content-security report `page` made so far is in `violations`
// (its console's lines, or those openBench gathers). A page reports in order, so a
// fetch the policy refuses, made last, is reported after all earlier reports: the
// refusal, then the failed fetch. Both lines are taken out again.
export async function violationsArrived(page, violations) {
  const barrier = `https://csp-barrier.invalid/${Date.now()}`;
  await page.evaluate((u) => fetch(u).catch(() => undefined), barrier);
  await until("the report of a refused fetch", () => violations.some((v) => v.startsWith(`Fetch API cannot load ${barrier}`)));
  for (let at; (at = violations.findIndex((v) => v.includes(barrier))) >= 0; ) violations.splice(at, 1);
}

// `start`, when given, starts another backend instead of the Node stub (the native
// bench host): an async function giving { url, close }. `chromiumArgs` are added to
// the browser's command line.
export async function openBench({ start, chromiumArgs = [] } = {}) {
  const dist = process.env.ORVANTA_WEB_DIST_TEST;
  const shots = process.env.ORVANTA_WEB_SHOTS ?? join(tmpdir(), "orvanta-web-shots");
  assert.ok(dist, "ORVANTA_WEB_DIST_TEST must name the test build");
  mkdirSync(shots, { recursive: true });
  const dictionaries = (await loadSource("src/i18n/i18n.ts")).dictionaries;
  const server = await (start ? start() : startServer(dist));
  const profile = mkdtempSync(join(tmpdir(), "orvanta-chromium-"));
  const context = await launchChromium(profile, { args: chromiumArgs });
  const page = context.pages()[0] ?? (await context.newPage());
  const violations = [];
  page.on("console", (m) => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  page.on("pageerror", (e) => violations.push(String(e)));
  const post = (path, body) => fetch(server.url + path, { method: "POST", body: JSON.stringify(body), headers: { "content-type": "application/json" } });
  let seen = 0;
  return {
    page,
    server,
    dictionaries,
    violations,
    post,
    state: (patch) => post("/__bench/state", patch),
    emit: (event, payload = null) => post("/__bench/emit", { event, payload }),
    // Calls of one command since the last mark().
    calls: (name) => recordedCalls(server.url, name, seen),
    async mark() {
      seen = (await (await fetch(server.url + "/__bench/calls")).json()).length;
    },
    waitCall: (name, count = 1) => waitForCalls(server.url, name, count, seen),
    callOf: (name, action) => recordedCallOf(server.url, name, action, seen),
    shot: (name) => page.screenshot({ path: join(shots, `${name}.png`) }),
    async close() {
      await context.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
