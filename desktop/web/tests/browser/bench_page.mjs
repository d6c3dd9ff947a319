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

// Debian's Chromium, headless, on a profile folder of the caller's.
export function launchChromium(profile, { viewport = { width: 1280, height: 800 }, args = [] } = {}) {
  return chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync", ...args],
  });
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

// Waits (bounded) until the backend has recorded `count` calls of `name`: the page
// sends a command after the click or key press that asks for it has returned.
export async function waitForCalls(url, name, count = 1, from = 0) {
  for (let i = 0; i < 100; i++) {
    const c = await recordedCalls(url, name, from);
    if (c.length >= count) return c;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`${name} was not called`);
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
