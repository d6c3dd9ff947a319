// A canned mail data set for the stub backend, and the list and detail commands
// answered over it the way the native command layer shapes them (MessagePage,
// MessageSummary, MessageDetail, Folder). Deterministic for a given "now".
//
// Two enabled accounts (the second without a Sent folder and with an "all" folder
// instead of an archive) and a disabled third; a few hundred messages in several
// folders with threads, unread, starred, pinned and snoozed mail, attachments and
// CJK subjects; and the folder "Bulk" of the second account with 100,000 messages
// made up on demand, page by page.

// The "remote" image of the thread, as the loaded HTML carries it (a data URL here).
const CHART =
  "data:image/svg+xml;base64," +
  Buffer.from(
    '<svg xmlns="http://www.w3.org/2000/svg" width="240" height="80"><rect width="240" height="80" fill="#eef3fc"/>' +
      '<rect x="20" y="40" width="30" height="30" fill="#2f6fe4"/><rect x="70" y="20" width="30" height="50" fill="#2f6fe4"/>' +
      '<rect x="120" y="30" width="30" height="40" fill="#30a46c"/><rect x="170" y="10" width="30" height="60" fill="#f5a524"/></svg>',
  ).toString("base64");

export const BULK_FOLDER = "acc-2:Bulk";
export const BULK_TOTAL = 100_000;
const HOUR = 3_600_000;

export const ACCOUNTS = [
  { id: "acc-1", email: "lin.wei@example.com", displayName: "Lin Wei", color: "#2f6fe4", enabled: true, signature: "" },
  { id: "acc-2", email: "mika@example.org", displayName: "Mika Sato", color: "#30a46c", enabled: true, signature: "" },
  { id: "acc-3", email: "old@example.net", displayName: "Old Box", color: "#e5484d", enabled: false, signature: "" },
];

const FOLDERS = [
  ["acc-1", "INBOX", "inbox"],
  ["acc-1", "Sent", "sent"],
  ["acc-1", "Drafts", "drafts"],
  ["acc-1", "Archive", "archive"],
  ["acc-1", "Trash", "trash"],
  ["acc-1", "Junk", "junk"],
  ["acc-1", "Projects", "other"],
  ["acc-1", "收据 Receipts", "other"],
  ["acc-2", "INBOX", "inbox"],
  ["acc-2", "Drafts", "drafts"],
  ["acc-2", "All Mail", "all"],
  ["acc-2", "Trash", "trash"],
  ["acc-2", "Junk", "junk"],
  ["acc-2", "Bulk", "other"],
  ["acc-3", "INBOX", "inbox"],
  ["acc-3", "Hidden", "other"],
].map(([accountId, name, role]) => ({ id: `${accountId}:${name}`, accountId, name, role }));

const PEOPLE = [
  { name: "Alice Chen", email: "alice@acme.test" },
  { name: "Bob Müller", email: "bob@contoso.test" },
  { name: "王芳", email: "wang.fang@example.cn" },
  { name: "佐藤 健", email: "sato@example.jp" },
  { name: "김민수", email: "minsu@example.kr" },
  { email: "noreply@service.test" },
  { name: "Carol Díaz", email: "carol@acme.test" },
];

const SUBJECTS = [
  "季度报告 Q3 draft",
  "Weekly sync notes",
  "会议纪要：产品评审",
  "プロジェクト計画の確認",
  "회의 일정 안내",
  "Invoice #2041",
  "Lunch on Friday?",
  "Release checklist",
  "旅行计划",
  "Design review feedback",
];

const WORDS = ["budget", "timeline", "please review", "attached", "the numbers", "next steps", "报告", "确认", "よろしく", "감사합니다"];

function rng(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 4294967296;
  };
}

function summaryOf(m) {
  const s = {
    id: m.id,
    accountId: m.accountId,
    folderId: m.folderId,
    threadId: m.threadId,
    subject: m.subject,
    from: m.from,
    to: m.to,
    cc: m.cc,
    date: m.date,
    snippet: m.snippet,
    seen: m.seen,
    flagged: m.flagged,
    pinned: m.pinned,
    answered: m.answered,
    hasAttachments: m.attachments.length > 0,
  };
  if (m.snoozeUntil) s.snoozeUntil = m.snoozeUntil;
  s.threadCount = 1;
  return s;
}

// The messages of the canned set (the bulk folder is not among them).
export function buildMail(now = Date.now()) {
  const rand = rng(20261215);
  const me = { "acc-1": { name: "Lin Wei", email: "lin.wei@example.com" }, "acc-2": { name: "Mika Sato", email: "mika@example.org" } };
  const messages = [];
  const add = (m) => {
    const n = messages.length + 1;
    const id = m.id ?? `m${n}`;
    messages.push({
      id,
      cc: [],
      answered: false,
      flagged: false,
      pinned: false,
      seen: true,
      attachments: [],
      messageIdHeader: `<${id}@mail.test>`,
      references: [],
      ...m,
      id,
    });
  };
  const plan = [
    ["acc-1:INBOX", 150],
    ["acc-2:INBOX", 90],
    ["acc-1:Sent", 20],
    ["acc-1:Archive", 25],
    ["acc-2:All Mail", 15],
    ["acc-1:Projects", 12],
    ["acc-1:收据 Receipts", 6],
    ["acc-1:Trash", 5],
    ["acc-2:Junk", 4],
    ["acc-3:INBOX", 10],
  ];
  let k = 0;
  for (const [folderId, count] of plan) {
    const accountId = folderId.split(":")[0];
    const sent = folderId.endsWith(":Sent");
    for (let i = 0; i < count; i++, k++) {
      const person = PEOPLE[Math.floor(rand() * PEOPLE.length)];
      // Spread over two months, denser near now: today, yesterday, this week, earlier.
      const age = i < 6 ? i * 1.5 * HOUR : Math.floor((i / count) * 60 * 24 * HOUR * rand() + i * HOUR * 4);
      const subject = SUBJECTS[k % SUBJECTS.length] + (k >= SUBJECTS.length ? ` ${k}` : "");
      const body = `${WORDS[k % WORDS.length]} ${WORDS[(k * 3) % WORDS.length]} — ${subject}`;
      const self = me[accountId] ?? { email: ACCOUNTS.find((a) => a.id === accountId).email };
      add({
        accountId,
        folderId,
        threadId: `t-${accountId}-${k}`,
        subject,
        from: sent ? self : person,
        to: sent ? [person] : [self],
        date: now - age,
        snippet: body.slice(0, 120),
        seen: sent || k % 3 !== 0,
        flagged: k % 7 === 0,
        attachments: k % 5 === 0 ? [{ id: `a${k}`, filename: k % 10 === 0 ? "报告.pdf" : "photo.jpeg", mimeType: "application/pdf", size: 1024 * (40 + k), inline: false }] : [],
        text: `${body}\n\nBest,\n${displayName(person)}`,
      });
    }
  }
  // Threads: a conversation of three in the first account's inbox (newest read, an
  // older one unread), and one whose messages lie in the inbox and in Sent.
  const t1 = "thread-budget";
  const alice = PEOPLE[0];
  const lin = me["acc-1"];
  const html = (p) => `<p>${p}</p>`;
  add({ id: "th-1", accountId: "acc-1", folderId: "acc-1:INBOX", threadId: t1, subject: "Budget 2027 预算", from: alice, to: [lin], date: now - 5 * HOUR, snippet: "First numbers for **2027**", seen: false, text: "First numbers for 2027.", html: html("First numbers for <b>2027</b>.") });
  add({ id: "th-2", accountId: "acc-1", folderId: "acc-1:Sent", threadId: t1, subject: "Re: Budget 2027 预算", from: lin, to: [alice], date: now - 4 * HOUR, snippet: "Looks good, one question", text: "Looks good, one question about travel.", inReplyTo: "<th-1@mail.test>", references: ["<th-1@mail.test>"] });
  add({ id: "th-3", accountId: "acc-1", folderId: "acc-1:INBOX", threadId: t1, subject: "Re: Budget 2027 预算", from: alice, to: [lin], cc: [PEOPLE[6]], date: now - 3 * HOUR, snippet: "Travel is included in line 4", text: "Travel is included in line 4.", html: html('Travel is included in line 4. <img src="https://images.test/chart.png">') .replace(/<img[^>]*>/, ""), hasRemoteImages: true, inReplyTo: "<th-2@mail.test>", references: ["<th-1@mail.test>", "<th-2@mail.test>"], attachments: [{ id: "att-1", filename: "budget-2027.xlsx", mimeType: "application/vnd.ms-excel", size: 48_213, inline: false }], flagged: true });
  // Pinned and snoozed mail.
  add({ id: "pin-1", accountId: "acc-1", folderId: "acc-1:INBOX", threadId: "t-pin-1", subject: "置顶：入职资料", from: PEOPLE[2], to: [lin], date: now - 20 * 24 * HOUR, snippet: "请查收入职资料", pinned: true, text: "请查收入职资料。" });
  add({ id: "pin-2", accountId: "acc-2", folderId: "acc-2:INBOX", threadId: "t-pin-2", subject: "Pinned: travel booking", from: PEOPLE[1], to: [me["acc-2"]], date: now - 2 * HOUR, snippet: "Your booking reference", pinned: true, seen: false, text: "Your booking reference is ZX81." });
  add({ id: "snz-1", accountId: "acc-1", folderId: "acc-1:INBOX", threadId: "t-snz-1", subject: "Snoozed reminder", from: PEOPLE[3], to: [lin], date: now - 30 * HOUR, snippet: "later", snoozeUntil: now + 20 * HOUR, text: "later" });
  add({ id: "snz-2", accountId: "acc-2", folderId: "acc-2:INBOX", threadId: "t-snz-2", subject: "Snoozed invoice", from: PEOPLE[5], to: [me["acc-2"]], date: now - 50 * HOUR, snippet: "invoice", snoozeUntil: now + 40 * HOUR, text: "invoice" });
  return messages;
}

export function displayName(a) {
  return a?.name && a.name.trim() ? a.name : a?.email ?? "";
}

function bulkMessage(i, now) {
  const person = PEOPLE[i % PEOPLE.length];
  return {
    id: `bulk-${i}`,
    accountId: "acc-2",
    folderId: BULK_FOLDER,
    threadId: `bulk-t-${i}`,
    subject: `Bulk message ${i + 1} ${SUBJECTS[i % SUBJECTS.length]}`,
    from: person,
    to: [{ name: "Mika Sato", email: "mika@example.org" }],
    cc: [],
    date: now - i * 60_000,
    snippet: `Row ${i + 1} of the bulk folder`,
    seen: i % 4 !== 0,
    flagged: false,
    pinned: false,
    answered: false,
    attachments: [],
    text: `Row ${i + 1} of the bulk folder`,
    messageIdHeader: `<bulk-${i}@mail.test>`,
    references: [],
  };
}

// A tiny reading of the query language: from:, to:, subject:, has:attachments,
// is:unread/starred/pinned, quoted phrases and free words (substring, any case).
function matcher(search) {
  const tokens = [];
  const re = /(\w+):("[^"]*"|\S*)|"([^"]*)"|(\S+)/g;
  let m;
  while ((m = re.exec(search))) tokens.push(m);
  const tests = tokens.map((t) => {
    if (t[1]) {
      const key = t[1].toLowerCase();
      const value = t[2].replace(/"/g, "").toLowerCase();
      if (!value) return () => true;
      const addr = (list) => list.some((a) => `${a.name ?? ""} ${a.email}`.toLowerCase().includes(value));
      switch (key) {
        case "from":
          return (x) => addr([x.from]);
        case "to":
          return (x) => addr(x.to);
        case "with":
          return (x) => addr([x.from, ...x.to, ...x.cc]);
        case "subject":
          return (x) => x.subject.toLowerCase().includes(value);
        case "has":
          return (x) => value.startsWith("attach") && x.attachments.length > 0;
        case "is":
          if (value === "unread") return (x) => !x.seen;
          if (value === "starred" || value === "flagged") return (x) => x.flagged;
          if (value === "pinned") return (x) => x.pinned;
          return () => false;
        default:
          return () => false;
      }
    }
    const word = (t[3] ?? t[4]).toLowerCase();
    return (x) => `${x.subject} ${x.snippet} ${x.from.name ?? ""} ${x.from.email}`.toLowerCase().includes(word);
  });
  return (x) => tests.every((f) => f(x));
}

export class MailStore {
  constructor(now = Date.now()) {
    this.now = now;
    this.accounts = ACCOUNTS.map((a) => ({ ...a }));
    this.folders = FOLDERS.map((f) => ({ ...f }));
    this.messages = buildMail(now);
    this.bulkSeen = new Map();
    this.sent = [];
    this.exports = [];
  }

  // Adds messages of a test's own (the defaults of the canned set filled in).
  addMessages(list) {
    for (const m of list) {
      this.messages.push({ cc: [], answered: false, flagged: false, pinned: false, seen: true, attachments: [], references: [], messageIdHeader: `<${m.id}@mail.test>`, ...m });
    }
  }

  enabled(accountId) {
    return this.accounts.some((a) => a.id === accountId && a.enabled);
  }

  folderRole(folderId) {
    return this.folders.find((f) => f.id === folderId)?.role;
  }

  listFolders(accountId) {
    return this.folders
      .filter((f) => !accountId || f.accountId === accountId)
      .map((f) => {
        const inFolder = this.messages.filter((m) => m.folderId === f.id && !m.snoozeUntil);
        const bulk = f.id === BULK_FOLDER;
        return {
          ...f,
          unread: bulk ? BULK_TOTAL / 4 : inFolder.filter((m) => !m.seen).length,
          total: bulk ? BULK_TOTAL : inFolder.length,
        };
      });
  }

  inMailbox(mb) {
    const enabled = (m) => this.enabled(m.accountId);
    const byAccount = (m) => !mb.accountId || m.accountId === mb.accountId;
    const role = (m) => this.folderRole(m.folderId);
    switch (mb.kind) {
      case "role":
        return (m) => enabled(m) && byAccount(m) && !m.snoozeUntil && (role(m) === mb.role || (mb.role === "archive" && role(m) === "all"));
      case "folder":
        return (m) => enabled(m) && m.folderId === mb.folderId && !m.snoozeUntil;
      case "pinned":
        return (m) => enabled(m) && byAccount(m) && m.pinned;
      case "snoozed":
        return (m) => enabled(m) && !!m.snoozeUntil;
      case "flagged":
        return (m) => enabled(m) && m.flagged;
      case "everything":
        return (m) => enabled(m) && byAccount(m);
      default:
        return () => false;
    }
  }

  listMessages(q) {
    if (q.mailbox?.kind === "folder" && q.mailbox.folderId === BULK_FOLDER) return this.bulkPage(q);
    let rows = this.messages.filter(this.inMailbox(q.mailbox ?? {}));
    if (q.unreadOnly) rows = rows.filter((m) => !m.seen);
    if (q.search && q.search.trim()) rows = rows.filter(matcher(q.search.trim()));
    const groups = new Map();
    for (const m of rows) {
      const key = q.threaded ? `${m.accountId}\u0000${m.threadId}` : m.id;
      const g = groups.get(key) ?? [];
      g.push(m);
      groups.set(key, g);
    }
    const reps = [...groups.values()].map((g) => {
      g.sort((a, b) => b.date - a.date);
      const rep = g[0];
      const thread = rows.filter((m) => m.accountId === rep.accountId && m.threadId === rep.threadId);
      const s = summaryOf(rep);
      s.threadCount = thread.length;
      if (q.threaded && thread.some((m) => !m.seen)) s.seen = false;
      return s;
    });
    reps.sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.date - a.date);
    const offset = Math.max(0, q.offset ?? 0);
    const limit = q.limit < 0 ? reps.length : q.limit;
    return { items: reps.slice(offset, offset + limit), total: reps.length };
  }

  bulkPage(q) {
    const offset = Math.max(0, q.offset ?? 0);
    const end = Math.min(BULK_TOTAL, offset + (q.limit < 0 ? BULK_TOTAL : q.limit));
    const items = [];
    for (let i = offset; i < end; i++) {
      const m = bulkMessage(i, this.now);
      if (this.bulkSeen.has(m.id)) m.seen = this.bulkSeen.get(m.id);
      items.push(summaryOf(m));
    }
    return { items, total: BULK_TOTAL };
  }

  find(id) {
    const m = /^bulk-(\d+)$/.exec(id);
    if (m) return bulkMessage(Number(m[1]), this.now);
    return this.messages.find((x) => x.id === id);
  }

  detail(m) {
    const d = { ...summaryOf(m), threadCount: 1, replyTo: [], bcc: [], messageIdHeader: m.messageIdHeader };
    if (m.inReplyTo) d.inReplyTo = m.inReplyTo;
    d.references = m.references ?? [];
    if (m.html) d.html = m.html;
    if (m.text) d.text = m.text;
    d.hasRemoteImages = !!m.hasRemoteImages;
    d.attachments = m.attachments;
    return d;
  }

  getMessage(id) {
    const m = this.find(id);
    if (!m) throw "邮件不存在或已删除";
    return this.detail(m);
  }

  getThread(threadId) {
    const bulk = /^bulk-t-(\d+)$/.exec(threadId);
    if (bulk) return [this.detail(bulkMessage(Number(bulk[1]), this.now))];
    return this.messages
      .filter((m) => m.threadId === threadId)
      .sort((a, b) => a.date - b.date)
      .map((m) => this.detail(m));
  }

  patch(ids, fields) {
    for (const id of ids) {
      const m = this.messages.find((x) => x.id === id);
      if (m) Object.assign(m, fields);
      else if (id.startsWith("bulk-") && "seen" in fields) this.bulkSeen.set(id, fields.seen);
    }
  }

  moveToRole(ids, role) {
    for (const id of ids) {
      const m = this.messages.find((x) => x.id === id);
      if (!m) continue;
      const f = this.folders.find((x) => x.accountId === m.accountId && (x.role === role || (role === "archive" && x.role === "all")));
      if (f) m.folderId = f.id;
    }
  }

  markAllRead(mailbox, search) {
    const rows = this.messages.filter(this.inMailbox(mailbox)).filter((m) => !m.seen).filter(search ? matcher(search) : () => true);
    for (const m of rows) m.seen = true;
    return rows.length;
  }

  // Answers the mail commands; undefined for a command it does not know.
  answer(name, args) {
    switch (name) {
      case "list_accounts":
        return this.accounts;
      case "list_folders":
        return this.listFolders(args.accountId);
      case "list_messages":
        return this.listMessages(args.query ?? {});
      case "get_message":
        return this.getMessage(args.messageId);
      case "get_thread":
        return this.getThread(args.threadId);
      case "load_remote_images": {
        const m = this.find(args.messageId);
        if (!m) throw "邮件不存在或已删除";
        return m.html ? m.html + `<p><img alt="chart" width="240" height="80" src="${CHART}"></p>` : "";
      }
      case "set_seen":
        this.patch(args.messageIds, { seen: args.seen });
        return null;
      case "set_flagged":
        this.patch(args.messageIds, { flagged: args.flagged });
        return null;
      case "set_pinned":
        this.patch(args.messageIds, { pinned: args.pinned });
        return null;
      case "archive":
        this.moveToRole(args.messageIds, "archive");
        return null;
      case "trash":
        this.moveToRole(args.messageIds, "trash");
        return null;
      case "mark_spam":
        this.moveToRole(args.messageIds, "junk");
        return null;
      case "move_messages":
        for (const id of args.messageIds) {
          const m = this.messages.find((x) => x.id === id);
          if (m) m.folderId = args.folderId;
        }
        return null;
      case "mark_all_read":
        return this.markAllRead(args.mailbox, args.search);
      case "snooze":
        this.patch(args.messageIds, { snoozeUntil: args.until });
        return null;
      case "unsnooze":
        this.patch(args.messageIds, { snoozeUntil: undefined });
        return null;
      case "save_attachment":
        if (!this.find(args.messageId)) throw "邮件不存在或已删除";
        return null;
      case "export_message":
        if (!this.find(args.messageId)) throw "邮件不存在或已删除";
        this.exports.push({ messageId: args.messageId, format: args.format, destPath: args.destPath });
        return null;
      case "send": {
        const item = { id: `out-${this.sent.length + 1}`, draft: args.draft, sendAt: args.sendAt ?? Date.now(), status: "pending" };
        this.sent.push(item);
        return item;
      }
      case "list_outbox":
        return [];
      case "save_draft":
        return `draft-${Date.now()}`;
      case "count_by_date":
      case "archive_by_date": {
        const inRange = (m) => (args.after === undefined || m.date >= args.after) && (args.before === undefined || m.date < args.before);
        const rows = this.messages.filter(this.inMailbox(args.mailbox ?? {})).filter(inRange);
        const pinned = args.skipPinned ? rows.filter((m) => m.pinned).length : 0;
        const moving = args.skipPinned ? rows.filter((m) => !m.pinned) : rows;
        if (name === "count_by_date") return { count: moving.length, skippedPinned: pinned };
        this.moveToRole(moving.map((m) => m.id), "archive");
        return { undoToken: moving.length ? `undo-${Date.now()}` : null, moved: moving.length };
      }
      case "create_folder": {
        const name = String(args.name ?? "").trim();
        if (!name) throw "请输入文件夹名称";
        if (/["%*/\\\u0000-\u001f\u007f-\u009f]/.test(name)) throw '文件夹名称不能包含 / \\ * % " 等字符';
        if (this.folders.some((f) => f.accountId === args.accountId && f.name.toLowerCase() === name.toLowerCase())) throw `已经有叫「${name}」的文件夹了`;
        const folder = { id: `${args.accountId}:${name}`, accountId: args.accountId, name, path: name, role: "other", unread: 0, total: 0 };
        this.folders.push(folder);
        return folder;
      }
      case "sync_now":
      case "get_sender_icon":
        return null;
      default:
        return undefined;
    }
  }
}
