#!/usr/bin/env node
// A small static server for the test build (dist-test) with a stub backend:
// the page's assets with the application's content security policy, POST /ipc/<command>
// answered with canned JSON, and /events as Server-Sent Events.
//
// Bench controls (tests only): POST /__bench/emit {event, payload} sends an event;
// POST /__bench/state merges into the stub's state (accounts, failSettings);
// GET /__bench/calls lists the commands received so far.
// startServer(root, port, { mail: true }) answers the mail commands over the canned
// data set of mail_fixture.mjs instead of the empty defaults.
//
// Run alone: node serve.mjs <dist-test folder> [port]
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import { MailStore } from "./mail_fixture.mjs";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");

export const CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob: https:",
  "frame-src 'self'",
  "font-src 'self' data:",
  "connect-src 'self' ipc: http://ipc.localhost",
].join("; ");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

// Loads one of the interface's TypeScript modules (compiled in memory by esbuild).
export async function loadSource(path) {
  const out = await esbuild.build({
    entryPoints: [join(web, path)],
    bundle: true,
    write: false,
    format: "esm",
    platform: "node",
    logLevel: "warning",
  });
  return import("data:text/javascript;base64," + Buffer.from(out.outputFiles[0].text).toString("base64"));
}

const { DEFAULT_SETTINGS } = await loadSource("src/shell/settings.ts");
// The stored settings the stub answers: the defaults with an explicit light theme,
// so that screenshots do not depend on the machine's colour scheme.
const SETTINGS = { ...DEFAULT_SETTINGS, theme: "light" };

const ACCOUNTS = [{ id: "acc-1", email: "lin.wei@example.com", displayName: "Lin Wei", enabled: true }];

export function startServer(root, port = 0, options = {}) {
  root = resolve(root);
  const mail = options.mail ? new MailStore(options.now) : null;
  const state = { settings: { ...SETTINGS }, accounts: mail ? mail.accounts : ACCOUNTS, failSettings: false, fail: {} };
  const calls = [];
  const clients = new Set();

  const answer = (name, args) => {
    if (state.fail[name]) throw state.fail[name];
    const canned = mail?.answer(name, args);
    if (canned !== undefined) return canned;
    switch (name) {
      case "get_settings":
        return state.settings;
      case "set_settings":
        if (state.failSettings) throw "本地数据库错误：database is locked";
        state.settings = args.settings;
        return state.settings;
      case "list_accounts":
        return state.accounts;
      case "list_folders":
        return state.accounts.map((a) => ({ id: `${a.id}:INBOX`, accountId: a.id, name: "INBOX", role: "inbox", unread: 12, total: 40 }));
      case "list_messages":
        return { items: [], total: args.query?.mailbox?.kind === "snoozed" ? 2 : 0 };
      case "list_outbox":
        return [];
      default:
        return null;
    }
  };

  const body = (req) =>
    new Promise((ok) => {
      const chunks = [];
      req.on("data", (c) => chunks.push(c));
      req.on("end", () => ok(Buffer.concat(chunks).toString("utf8")));
    });

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://localhost");
    const path = decodeURIComponent(url.pathname);
    if (req.method === "POST" && path.startsWith("/ipc/")) {
      const name = path.slice(5);
      const text = await body(req);
      let args;
      try {
        args = text ? JSON.parse(text) : {};
      } catch {
        res.writeHead(400, { "content-type": "application/json" }).end(JSON.stringify("参数不是 JSON"));
        return;
      }
      calls.push({ name, args });
      try {
        const value = answer(name, args);
        res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(value ?? null));
      } catch (e) {
        res.writeHead(500, { "content-type": "application/json" }).end(JSON.stringify(String(e)));
      }
      return;
    }
    if (path === "/events") {
      res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-store", connection: "keep-alive" });
      res.write(": open\n\n");
      clients.add(res);
      req.on("close", () => clients.delete(res));
      return;
    }
    if (path === "/__bench/emit" && req.method === "POST") {
      const { event, payload } = JSON.parse(await body(req));
      for (const c of clients) c.write(`event: ${event}\ndata: ${JSON.stringify(payload ?? null)}\n\n`);
      res.writeHead(204).end();
      return;
    }
    if (path === "/__bench/state" && req.method === "POST") {
      Object.assign(state, JSON.parse(await body(req)));
      res.writeHead(204).end();
      return;
    }
    if (path === "/__bench/calls") {
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(calls));
      return;
    }
    // Assets; a path that names no file is answered with the page.
    let file = normalize(join(root, path));
    if (!file.startsWith(root + "/") || path === "/") file = join(root, "index.html");
    let data;
    try {
      data = await readFile(file);
    } catch {
      file = join(root, "index.html");
      data = await readFile(file);
    }
    const type = TYPES[extname(file)] ?? "application/octet-stream";
    const headers = { "content-type": type, "cache-control": "no-store" };
    if (type.startsWith("text/html")) headers["content-security-policy"] = CSP;
    res.writeHead(200, headers).end(data);
  });

  return new Promise((ok) => {
    server.listen(port, "127.0.0.1", () => {
      ok({
        url: `http://127.0.0.1:${server.address().port}`,
        close: () =>
          new Promise((done) => {
            for (const c of clients) c.end();
            server.close(() => done());
            server.closeAllConnections?.();
          }),
      });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const s = await startServer(process.argv[2] ?? "dist-test", Number(process.argv[3] ?? 0));
  console.log(s.url);
}
