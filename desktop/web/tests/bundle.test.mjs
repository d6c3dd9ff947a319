// Checks of the built interface: the shipped bundle carries no bench transport,
// the page runs without inline script, and the build is deterministic.
// Environment: ORVANTA_WEB_DIST and ORVANTA_WEB_DIST_TEST (the two builds) and
// ORVANTA_DOWNLOAD_BASE (the build setting they were made with).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const dist = process.env.ORVANTA_WEB_DIST;
const distTest = process.env.ORVANTA_WEB_DIST_TEST;

function files(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...files(p));
    else out.push(p);
  }
  return out.sort();
}

const script = (dir) => readFileSync(files(join(dir, "assets")).find((f) => f.endsWith(".js")), "utf8");

test("the shipped bundle holds the desktop transport and no bench transport", () => {
  const ship = script(dist);
  const bench = script(distTest);
  for (const marker of ["/ipc/", "EventSource", "orvantaBench"]) {
    assert.ok(!ship.includes(marker), `shipped bundle contains ${marker}`);
    assert.ok(bench.includes(marker), `test bundle lacks ${marker}`);
  }
  assert.ok(ship.includes("__orvantaEmit"));
  assert.ok(ship.includes("__orvantaIpc"));
});

test("the page has one root, no inline script or style, and names its assets", () => {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  assert.match(html, /<html lang="zh-CN" data-theme="light">/);
  assert.match(html, /<title>Orvanta orvanta<\/title>/);
  assert.match(html, /<div id="root"><\/div>/);
  assert.doesNotMatch(html, /<script(?![^>]*\ssrc=)[^>]*>/);
  assert.doesNotMatch(html, /<style|\sstyle=/);
  const names = files(dist).map((f) => "/" + relative(dist, f));
  for (const ref of html.matchAll(/(?:src|href)="([^"]+)"/g)) assert.ok(names.includes(ref[1]), ref[1]);
  assert.ok(names.includes("/logo.svg") && names.includes("/app-icon.svg"));
});

const downloadBase = process.env.ORVANTA_DOWNLOAD_BASE;
const build = (out, origin) => execFileSync(process.execPath, [join(web, "build.mjs"), "--out", out, "--download-origin", origin], { stdio: "pipe" });

test("the same sources build to the same bytes", () => {
  const again = mkdtempSync(join(tmpdir(), "orvanta-web-"));
  try {
    build(again, downloadBase);
    const a = files(dist).map((f) => [relative(dist, f), readFileSync(f).toString("base64")]);
    const b = files(again).map((f) => [relative(again, f), readFileSync(f).toString("base64")]);
    assert.deepEqual(b, a);
  } finally {
    rmSync(again, { recursive: true, force: true });
  }
});

test("the download site is the build's setting, and only an https origin is taken", () => {
  assert.ok(script(dist).includes(JSON.stringify(downloadBase)));
  const other = mkdtempSync(join(tmpdir(), "orvanta-web-"));
  try {
    build(other, "https://downloads.example.test");
    const bundled = script(other);
    assert.ok(bundled.includes('"https://downloads.example.test"'));
    assert.ok(!bundled.includes(downloadBase));
    for (const bad of ["http://downloads.example.test", "https://downloads.example.test/", "https://downloads.example.test/apps", "https://user@downloads.example.test", "downloads.example.test", ""]) {
      assert.throws(() => build(other, bad), (e) => e.status === 2 && /download origin/.test(String(e.stderr)), bad);
    }
    // A refused build leaves the previous output alone.
    assert.ok(script(other).includes('"https://downloads.example.test"'));
  } finally {
    rmSync(other, { recursive: true, force: true });
  }
});

test("the local draft id prefix and the draft Message-ID suffix are the mail core's, written nowhere else in the interface", () => {
  const header = readFileSync(join(web, "..", "..", "mail-core", "model", "draft.h"), "utf8");
  for (const name of ["kLocalDraftPrefix", "kDraftMessageIdSuffix"]) {
    const value = header.match(new RegExp(`${name} = "([^"]+)"`))[1];
    assert.ok(script(dist).includes(JSON.stringify(value)), name);
    for (const f of files(join(web, "src"))) {
      assert.doesNotMatch(readFileSync(f, "utf8"), new RegExp(`["'\`]${value.replace(/[.]/g, "\\.")}`), f);
    }
  }
});

test("views render text as text: no innerHTML in the interface's sources", () => {
  for (const f of files(join(web, "src"))) {
    assert.doesNotMatch(readFileSync(f, "utf8"), /innerHTML|dangerouslySetInnerHTML|insertAdjacentHTML/, f);
  }
});
