#!/usr/bin/env node
// A small static server for the test build (dist-test) with a stub backend:
// the page's assets with the application's content security policy, POST /ipc/<command>
// answered with canned JSON, and /events as Server-Sent Events.
//
// Bench controls (tests only): POST /__bench/emit {event, payload} sends an event;
// POST /__bench/state merges into the stub's state (accounts, failSettings, and for
// any command a canned answer in answers[name] or an error text in errors[name]);
// GET /__bench/calls lists the commands received so far; POST /__bench/mail {add}
// adds messages to the canned mail and GET /__bench/exports lists the exports made.
// startServer(root, port, { mail: true }) answers the mail commands over the canned
// data set of mail_fixture.mjs instead of the empty defaults.
//
// Run alone: ORVANTA_DOWNLOAD_BASE=<the build setting> node serve.mjs <dist-test folder> [port]
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import { buildDefines } from "../build_settings.mjs";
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

// The download site the test build was made for: the build setting, which the
// tests' environment carries (ORVANTA_DOWNLOAD_BASE).
export const DOWNLOAD_ORIGIN = process.env.ORVANTA_DOWNLOAD_BASE;
const DEFINES = buildDefines({ downloadOrigin: DOWNLOAD_ORIGIN });

// Loads one of the interface's TypeScript modules (compiled in memory by esbuild,
// with the build's settings as the bundle has them).
export async function loadSource(path) {
  const out = await esbuild.build({
    entryPoints: [join(web, path)],
    bundle: true,
    write: false,
    format: "esm",
    platform: "node",
    define: DEFINES,
    logLevel: "warning",
  });
  return import("data:text/javascript;base64," + Buffer.from(out.outputFiles[0].text).toString("base64"));
}

const { DEFAULT_SETTINGS } = await loadSource("src/shell/settings.ts");
// The stored settings the stub answers: the defaults with an explicit light theme,
// so that screenshots do not depend on the machine's colour scheme.
const SETTINGS = { ...DEFAULT_SETTINGS, theme: "light" };

const ACCOUNTS = [{ id: "acc-1", email: "lin.wei@example.com", displayName: "Lin Wei", enabled: true }];

// The stub's records for the compose, settings, block-list, rule, wizard, contacts
// and update views, shaped as the native commands answer them.
export const CONTACTS = [
  { email: "chen.jing@example.com", name: "Chen Jing", count: 42 },
  { email: "ops@example.org", count: 7 },
  { email: "mina.park@example.net", name: "Mina Park", count: 3 },
];

export const PROVIDERS = [
  {
    id: "example-mail",
    name: "Example Mail",
    domains: ["example.org"],
    imap: { host: "imap.example.org", port: 993, security: "tls" },
    smtp: { host: "smtp.example.org", port: 465, security: "tls" },
    helpUrl: "https://help.example.org/imap",
    authHint: "Create an app password in the Example Mail settings.",
  },
];

function viewState() {
  return { outboxSeq: 0, outbox: {}, draftSeq: 0, blockRules: [], blockLog: [], rules: [], contacts: [...CONTACTS], cliAccess: { enabled: false, accounts: [], level: "read" } };
}

function newAccount(args, id = "acc-new") {
  return {
    id,
    email: args.email,
    displayName: args.displayName || args.email.split("@")[0],
    color: "#0EA5A4",
    imap: args.imap,
    smtp: args.smtp,
    username: args.username,
    signature: "",
    authType: "password",
    status: "ok",
    enabled: true,
  };
}

function answerViews(state, name, args) {
  switch (name) {
    case "search_contacts": {
      const p = String(args.prefix ?? "").toLowerCase();
      return state.contacts.filter((c) => c.email.startsWith(p) || (c.name ?? "").toLowerCase().startsWith(p)).map(({ email, name }) => (name ? { email, name } : { email }));
    }
    case "list_contacts":
      return state.contacts;
    case "delete_contact":
      state.contacts = state.contacts.filter((c) => c.email !== args.email);
      return null;
    case "save_draft":
      return args.draft?.id ?? `draft-${++state.draftSeq}`;
    case "get_draft":
      return null;
    case "send": {
      const id = `out-${++state.outboxSeq}`;
      const sendAt = args.sendAt ?? Date.now() + (state.settings.undoSendSeconds ?? 0) * 1000;
      const item = { id, draft: args.draft, sendAt, status: "pending" };
      state.outbox[id] = item;
      return item;
    }
    case "cancel_send": {
      const item = state.outbox[args.outboxId];
      if (!item) throw "找不到这封待发邮件";
      delete state.outbox[args.outboxId];
      return item.draft;
    }
    case "retry_send":
      return null;
    case "clipboard_file_paths":
      return state.clipboardPaths ?? [];
    case "save_pasted_file":
      return `/tmp/pasted/${decodeURIComponent(args.filename ?? "file")}`;
    case "plugin:dialog|open":
      return state.pickedFiles ?? [];
    case "plugin:opener|open_url":
    case "plugin:window|start_dragging":
      return null;
    case "plugin:dialog|save":
      return state.savePath ?? null;
    case "check_update":
      return state.update ?? { current: "1.4.0", latest: "1.4.0", newer: false, notes: [], publishedAt: "", downloadUrl: "", pageUrl: "" };
    case "list_providers":
      return PROVIDERS;
    case "detect_provider": {
      const domain = String(args.email ?? "").split("@").pop().toLowerCase();
      return PROVIDERS.find((p) => p.domains.includes(domain)) ?? null;
    }
    case "add_account":
    case "test_account_steps":
      return newAccount(args);
    case "oauth_configured":
      return true;
    case "oauth_start":
      throw "授权已取消";
    case "oauth_cancel":
    case "open_auth_window":
    case "close_auth_window":
      return null;
    case "read_clipboard_auth_code":
      return state.clipboardCode ?? null;
    case "update_account":
      state.accounts = state.accounts.map((a) => (a.id === args.account.id ? args.account : a));
      return args.account;
    case "set_account_enabled":
      state.accounts = state.accounts.map((a) => (a.id === args.accountId ? { ...a, enabled: args.enabled } : a));
      return null;
    case "remove_account":
      state.accounts = state.accounts.filter((a) => a.id !== args.accountId);
      return null;
    case "request_notification_permission":
      return true;
    case "get_cli_access":
      return state.cliAccess;
    case "set_cli_access":
      state.cliAccess = args.access;
      return state.cliAccess;
    case "get_cli_status":
      return { bundled: true, binaryPath: "/opt/orvanta/bin/orvanta", linkPath: "/home/u/.local/bin/orvanta", installed: false, inPath: true, example: "orvanta list --unread" };
    case "install_cli":
      return { bundled: true, binaryPath: "/opt/orvanta/bin/orvanta", linkPath: "/home/u/.local/bin/orvanta", installed: true, inPath: false, example: "orvanta list --unread" };
    case "list_blocklist":
      return state.blockRules;
    case "list_block_log":
      return state.blockLog.slice(0, args.limit ?? 100);
    case "add_block_rule": {
      const pattern = String(args.pattern).trim().toLowerCase();
      if (!pattern.includes("@")) throw "屏蔽规则格式不对：" + args.pattern;
      const rule = { id: `br-${state.blockRules.length + 1}`, pattern, ...(args.accountId ? { accountId: args.accountId } : {}), createdAt: Date.now(), hits: 0 };
      state.blockRules = [rule, ...state.blockRules];
      return rule;
    }
    case "import_block_rules": {
      const lines = (args.lines ?? []).map((l) => l.trim()).filter(Boolean);
      const invalid = lines.filter((l) => !l.includes("@"));
      for (const l of lines.filter((x) => x.includes("@"))) state.blockRules.push({ id: `br-${state.blockRules.length + 1}`, pattern: l, createdAt: Date.now(), hits: 0 });
      return { added: lines.length - invalid.length, existing: 0, invalid };
    }
    case "remove_block_rule":
      state.blockRules = state.blockRules.filter((r) => r.id !== args.ruleId);
      return null;
    case "restore_blocked":
      state.blockLog = state.blockLog.map((l) => (l.id === args.logId ? { ...l, restored: true } : l));
      return null;
    case "preview_block":
      return args.scope === "domain" ? { pattern: "@spam.example", scope: "domain", existingCount: 9 } : { pattern: "promo@spam.example", scope: "address", existingCount: 4 };
    case "block_senders":
      return { rule: { id: "br-new", pattern: args.scope === "domain" ? "@spam.example" : "promo@spam.example", createdAt: Date.now(), hits: 0 }, affected: args.applyExisting ? 4 : 0 };
    case "list_rules":
      return state.rules;
    case "add_rule": {
      const rule = { id: `rule-${state.rules.length + 1}`, conditions: args.conditions, action: args.action, ...(args.accountId ? { accountId: args.accountId } : {}), enabled: true, createdAt: Date.now(), hits: 0 };
      state.rules = [rule, ...state.rules];
      return { rule, affected: args.applyExisting ? 3 : 0 };
    }
    case "update_rule":
      state.rules = state.rules.map((r) => (r.id === args.rule.id ? args.rule : r));
      return { rule: args.rule, affected: 0 };
    case "remove_rule":
      state.rules = state.rules.filter((r) => r.id !== args.ruleId);
      return null;
    case "preview_rule":
      return 3;
    case "snooze":
      return null;
    default:
      return undefined;
  }
}

export function startServer(root, port = 0, options = {}) {
  root = resolve(root);
  const mail = options.mail ? new MailStore(options.now) : null;
  const state = { settings: { ...SETTINGS }, accounts: mail ? mail.accounts : ACCOUNTS, failSettings: false, answers: {}, errors: {}, ...viewState() };
  const calls = [];
  const clients = new Set();

  const answer = (name, args) => {
    if (name in state.errors) throw state.errors[name];
    if (name in state.answers) return state.answers[name];
    const canned = mail?.answer(name, args);
    if (canned !== undefined) return canned;
    const viewAnswer = answerViews(state, name, args);
    if (viewAnswer !== undefined) return viewAnswer;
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
        // An upload is a raw body: its request headers stand in for the arguments.
        const raw = req.headers["content-type"] === "application/octet-stream";
        args = raw ? { filename: req.headers["x-filename"], size: Buffer.byteLength(text) } : text ? JSON.parse(text) : {};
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
    if (path === "/__bench/mail" && req.method === "POST") {
      const { add } = JSON.parse(await body(req));
      mail?.addMessages(add ?? []);
      res.writeHead(204).end();
      return;
    }
    if (path === "/__bench/exports") {
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(mail?.exports ?? []));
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
