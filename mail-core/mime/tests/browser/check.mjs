// Loads sanitised mail bodies in headless Chromium while a loopback HTTP server
// counts the requests they cause: with remote images blocked there must be none,
// and no script may run. Usage: node check.mjs <path of mime_sanitize_cli>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const cli = process.argv[2];
if (!cli) {
  console.error('usage: node check.mjs <mime_sanitize_cli>');
  process.exit(2);
}

// Loopback server: /page/N serves a prepared page, everything else is a hit. The
// browser's own favicon probe is no load caused by a body (the pages declare an
// empty icon, but Chromium may still probe late under load), so it is not counted.
const pages = new Map();
const hits = [];
const server = http.createServer((req, res) => {
  if (req.url === '/favicon.ico') {
    res.writeHead(404);
    res.end();
    return;
  }
  if (req.url.startsWith('/page/')) {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(pages.get(req.url) ?? '');
    return;
  }
  hits.push(req.url);
  res.writeHead(200, { 'content-type': 'image/png' });
  res.end();
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// Sanitises every page in one run of the helper: [{html, allowRemote}] -> [display html].
const sanitiseAll = (pages) =>
  JSON.parse(execFileSync(cli, [], { input: JSON.stringify(pages), encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] }));

const O = origin;
// Each vector tries to load something from the server or to run script.
const vectors = [
  `<img src="${O}/img">`,
  `<img src=" ${O}/img-space">`,
  `<img src="//127.0.0.1:${server.address().port}/img-schemeless">`,
  `<img src="\\\\127.0.0.1:${server.address().port}/img-backslash">`,
  `<img src="ht\ttp://127.0.0.1:${server.address().port}/img-tab">`,
  `<img srcset="${O}/srcset 1x">`,
  `<picture><source srcset="${O}/source"><img></picture>`,
  `<video poster="${O}/poster"></video><audio src="${O}/audio"></audio>`,
  `<input type="image" src="${O}/input">`,
  `<table background="${O}/table-bg"><tr><td background="${O}/td-bg">x</td></tr></table>`,
  `<body background="${O}/body-bg">`,
  `<div style="background:url(${O}/css-url)">x</div>`,
  `<div style="background:URL('${O}/css-url-upper')">x</div>`,
  `<div style="background:u\\72l(${O}/css-escape)">x</div>`,
  `<div style="background:\\75\\72\\6c(${O}/css-escape-all)">x</div>`,
  `<div style="background-image:image-set('${O}/image-set' 1x)">x</div>`,
  `<div style="background-image:-webkit-image-set('${O}/webkit-image-set' 1x)">x</div>`,
  `<div style="border:5px solid;border-image:url(${O}/border-image) 30">x</div>`,
  `<div style="background-image:im\\61ge-set('${O}/image-set-escape' 1x)">x</div>`,
  `<div style="background-image:\\69mage-set('${O}/image-set-escape-2' 1x)">x</div>`,
  `<div style="background:u/**/rl(${O}/css-comment)">x</div>`,
  `<div style="background:\\000075 rl(${O}/css-escape-long)">x</div>`,
  `<div style="border:5px solid;border-image:image-set('${O}/border-image-set' 1x) 30">x</div>`,
  `<ul style="list-style-image:image-set('${O}/list-image-set' 1x)"><li>x</li></ul>`,
  `<div style="mask-image:image-set('${O}/mask-image-set' 1x);-webkit-mask-image:image-set('${O}/webkit-mask-image-set' 1x)">x</div>`,
  `<p style="content:image-set('${O}/content-image-set' 1x)">x</p><span style="display:block;content:image-set('${O}/content-image-set-2' 1x)">y</span>`,
  `<div style="border:5px solid;border-image:im\\61ge-set('${O}/border-image-set-escape' 1x) 30">x</div>`,
  `<ul style="list-style-image:url(${O}/list)"><li>x</li></ul>`,
  `<div style="cursor:url(${O}/cursor),auto;mask-image:url(${O}/mask);filter:url(${O}/filter#f)">x</div>`,
  `<div style="background:url(&quot;${O}/css-entity&quot;)">x</div>`,
  `<div style="background:url&#40;${O}/css-entity-paren)">x</div>`,
  `<style>body{background:url(${O}/style-element)}</style>`,
  `<style>@import url(${O}/import.css);</style>`,
  `<style>@font-face{font-family:f;src:url(${O}/font)}</style><p style="font-family:f">x</p>`,
  `<link rel="stylesheet" href="${O}/link.css"><link rel="prefetch" href="${O}/prefetch">`,
  `<svg><image href="${O}/svg-image"></image><use href="${O}/svg-use#a"></use></svg>`,
  `<svg><style>@import url(${O}/svg-style);</style></svg>`,
  `<math><mtext><table><mglyph><style><img src="${O}/mxss-1">`,
  `<noscript><p title="</noscript><img src='${O}/mxss-2'>">`,
  `<svg></p><style><a id="</style><img src='${O}/mxss-3'>">`,
  `<form><math><mtext></form><form><mglyph><style></math><img src='${O}/mxss-4'>`,
  `<iframe src="${O}/iframe"></iframe><frame src="${O}/frame">`,
  `<object data="${O}/object"></object><embed src="${O}/embed">`,
  `<meta http-equiv="refresh" content="0;url=${O}/refresh">`,
  `<base href="${O}/base/"><img src="relative.png"><a href="x">x</a>`,
  `<a ping="${O}/ping" href="${O}/link">not clicked</a>`,
  // Script attempts
  `<img src=x onerror="alert(1)">`,
  `<svg onload="alert(1)"><circle r="1"></circle></svg>`,
  `<details open ontoggle="alert(1)"><summary>s</summary></details>`,
  `<body onload="alert(1)">`,
  `<script>alert(1)</script><script src="${O}/script.js"></script>`,
  `<iframe srcdoc="<script>parent.alert(1)</script>"></iframe>`,
  `<object data="javascript:alert(1)"></object>`,
  `<meta http-equiv="refresh" content="0;url=javascript:alert(1)">`,
  `<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>`,
  `<noscript><p title="</noscript><img src=x onerror=alert(1)>">`,
  `<svg></p><style><a id="</style><img src=1 onerror=alert(1)>">`,
  `<xmp><img src=x onerror=alert(1)></xmp><textarea><img src=x onerror=alert(1)></textarea>`,
  `<template><img src=x onerror=alert(1)></template><noembed><img src=x onerror=alert(1)></noembed>`,
  `<scr<script>ipt>alert(1)</script>`,
  `<<img src=x onerror=alert(1)//<`,
  `<img src="data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg' onload='alert(1)'/>">`,
  `<a href="java\tscript:alert(1)" id="clickme">click</a>`,
  `<a href="&#1;javascript:alert(1)" id="clickme">click</a>`,
];

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mime-browser-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ],
});
// Only loopback: anything else is refused and reported.
const foreign = [];
await context.route('**/*', (route) => {
  const url = route.request().url();
  if (url.startsWith(origin) || url.startsWith('data:') || url.startsWith('about:')) return route.continue();
  foreign.push(url);
  return route.abort();
});

let failures = 0;
let passes = 0;
const check = (ok, what) => {
  if (ok) passes += 1;
  else {
    failures += 1;
    console.error(`FAIL: ${what}`);
  }
};

const page = await context.newPage();
const dialogs = [];
page.on('dialog', (dialog) => {
  dialogs.push(dialog.message());
  dialog.dismiss().catch(() => {});
});

let counter = 0;
// Loads `body` as a document and, separately, through innerHTML (the way a
// reader view inserts it); returns the hits and dialogs it caused.
async function load(body) {
  const before = hits.length;
  const dialogsBefore = dialogs.length;
  const key = `/page/${counter++}`;
  pages.set(key, `<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body><div id="mail">${body}</div></body></html>`);
  await page.goto(origin + key, { waitUntil: 'load' });
  const empty = `/page/${counter++}`;
  pages.set(empty, '<!DOCTYPE html><html><head><meta charset="utf-8"><link rel="icon" href="data:,"></head><body><div id="mail"></div></body></html>');
  await page.goto(origin + empty, { waitUntil: 'load' });
  await page.evaluate((html) => { document.getElementById('mail').innerHTML = html; }, body);
  const link = await page.$('#clickme');
  if (link) await link.click().catch(() => {});
  await page.waitForTimeout(150);
  return { hits: hits.slice(before), dialogs: dialogs.length - dialogsBefore };
}

// The harness itself must see loads and scripts, or zero proves nothing.
const raw = await load(`<img src="${O}/control"><img src=x onerror="alert(1)">`);
check(raw.hits.includes('/control') && raw.dialogs > 0, 'unsanitised control page loads and runs script');
// Style vectors: with remote images allowed only <img src> may load, so they
// must cause no request in either mode.
const styleVector = (v) => v.includes('style=');
const cases = [{ html: `<img src="${O}/allowed">`, allowRemote: true }];
for (const vector of vectors) {
  for (const allowRemote of styleVector(vector) ? [false, true] : [false]) cases.push({ html: vector, allowRemote });
}
const cleanedPages = sanitiseAll(cases);

const allowed = await load(cleanedPages[0]);
check(allowed.hits.includes('/allowed'), 'remote image loads when allowed');
for (let i = 1; i < cases.length; i += 1) {
  const { html: vector, allowRemote } = cases[i];
  const mode = allowRemote ? ' (remote images allowed)' : '';
  const cleaned = cleanedPages[i];
  const result = await load(cleaned);
  check(result.hits.length === 0, `no request for ${vector}${mode} (got ${result.hits.join(', ')}; page ${cleaned})`);
  check(result.dialogs === 0, `no script for ${vector}${mode} (page ${cleaned})`);
}
check(foreign.length === 0, `no request left loopback (${foreign.join(', ')})`);

await context.close();
server.close();
fs.rmSync(userDataDir, { recursive: true, force: true });
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
