import { test } from "node:test";
import assert from "node:assert/strict";
import { avatarColor, dateGroup, groupItems, groupRange, initials, mailboxKey, parseAddress, plainSnippet, sizeText } from "../../src/views/format";
import { firstVisible, layoutEntries, visibleRange } from "../../src/views/list";
import { isIncomplete, normalizeRecent, readRecent, saveRecent } from "../../src/views/search_query";
import { readCollapsed } from "../../src/views/sidebar";
import { forwardSubject, replySubject } from "../../src/views/compose_model";
import { installStorage } from "./fake_storage";

// A Monday and a Saturday at noon, local time.
const MONDAY = new Date(2026, 11, 14, 12, 0).getTime();
const WEDNESDAY = new Date(2026, 11, 16, 12, 0).getTime();
const at = (y: number, m: number, d: number, h = 10) => new Date(y, m, d, h).getTime();

test("date groups: today, yesterday, this week from Monday, earlier", () => {
  assert.equal(dateGroup(at(2026, 11, 14), MONDAY), "today");
  assert.equal(dateGroup(at(2026, 11, 13), MONDAY), "yesterday");
  assert.equal(dateGroup(at(2026, 11, 12), MONDAY), "earlier", "on a Monday Saturday is earlier");
  assert.equal(dateGroup(at(2026, 11, 14), WEDNESDAY), "week");
  assert.equal(dateGroup(at(2026, 11, 13), WEDNESDAY), "earlier");
  assert.deepEqual(groupRange("week", WEDNESDAY), { after: at(2026, 11, 14, 0), before: at(2026, 11, 15, 0) });
  assert.equal(groupRange("pinned", WEDNESDAY), null);
  const items = [
    { id: "p", pinned: true, date: at(2026, 11, 16) },
    { id: "a", pinned: false, date: at(2026, 11, 16) },
    { id: "b", pinned: false, date: at(2026, 10, 1) },
  ];
  assert.deepEqual(groupItems(items, true, WEDNESDAY).map((g) => [g.id, g.items.map((i) => i.id)]), [["pinned", ["p"]], ["today", ["a"]], ["earlier", ["b"]]]);
  assert.deepEqual(groupItems(items, false, WEDNESDAY).map((g) => [g.id, g.items.length]), [["today", 2], ["earlier", 1]]);
});

test("virtual list: offsets, binary search and a window of 6 entries of overscan", () => {
  const items = Array.from({ length: 1000 }, (_, i) => ({ id: String(i), date: 0 }));
  const { entries, height } = layoutEntries([{ id: "earlier", items }], 1);
  assert.equal(height, 36 + 1000 * 70);
  assert.equal(firstVisible(entries, 0), 0);
  assert.equal(firstVisible(entries, 36 + 70 * 10 + 5), 11);
  const [from, to] = visibleRange(entries, 36 + 70 * 500, 700);
  assert.deepEqual([from, to], [501 - 6, 511 + 6 + 1]);
  assert.ok(to - from < 30);
  assert.deepEqual(layoutEntries([{ id: "today", items: items.slice(0, 2) }], 1.12).entries.map((e) => e.top), [0, 36 * 1.12, 36 * 1.12 + 70 * 1.12]);
});

test("incomplete queries and recent-search normalising", () => {
  const cases: [string, boolean][] = [
    ["", true],
    ["   ", true],
    ["from:", true],
    ["from: subject:", true],
    ["FROM:", true],
    ["from:a", false],
    ["alice", false],
    ['"from:"', false],
    ["unknown:", false],
  ];
  for (const [text, incomplete] of cases) assert.equal(isIncomplete(text), incomplete, text);
  assert.equal(normalizeRecent("from: Alice"), "Alice");
  assert.equal(normalizeRecent("subject:"), "");
  assert.equal(normalizeRecent(' " report  "  '), "report");
});

test("recent searches: newest first, no duplicates, at most 12, unreadable storage ignored", () => {
  installStorage();
  saveRecent("a");
  saveRecent("b");
  saveRecent("a");
  assert.deepEqual(readRecent(), ["a", "b"]);
  for (let i = 0; i < 13; i++) saveRecent(`q${i}`);
  const list = readRecent();
  assert.equal(list.length, 12);
  assert.equal(list[0], "q12");
  assert.ok(!list.includes("b"));
  saveRecent("subject:");
  assert.equal(readRecent()[0], "q12");
  const data = installStorage();
  data.set("orvanta.recentSearches", "{not json");
  assert.deepEqual(readRecent(), []);
  data.set("orvanta.recentSearches", JSON.stringify(["x", 3, "y"]));
  assert.deepEqual(readRecent(), ["x", "y"]);
  installStorage(true);
  saveRecent("z");
  assert.deepEqual(readRecent(), []);
});

test("sidebar collapse state: the stored object, else only the more section collapsed", () => {
  const data = installStorage();
  assert.deepEqual(readCollapsed(), { more: true });
  data.set("orvanta.sidebar.v3", JSON.stringify({ collapsed: { sent: true } }));
  assert.deepEqual(readCollapsed(), { sent: true });
  for (const bad of ["[1]", '{"collapsed": 3}', "null", "nope"]) {
    data.set("orvanta.sidebar.v3", bad);
    assert.deepEqual(readCollapsed(), { more: true }, bad);
  }
});

test("shared text helpers", () => {
  assert.equal(mailboxKey({ kind: "role", role: "inbox" }), "role:inbox:*");
  assert.equal(mailboxKey({ kind: "pinned", accountId: "a" }), "pinned:a");
  assert.equal(mailboxKey({ kind: "folder", folderId: "f" }), "folder:f");
  assert.equal(mailboxKey({ kind: "snoozed" }), "snoozed");
  assert.deepEqual(
    ["", "王芳", "alice chen", "bob", "  "].map(initials),
    ["?", "王", "AC", "B", "?"],
  );
  assert.match(avatarColor("alice@acme.test"), /^hsl\((205|178|152|30|4|42|96|190) 56% 46%\)$/);
  assert.deepEqual([0, 512, 2048, 3_500_000].map(sizeText), ["", "512 B", "2 KB", "3.3 MB"]);
  assert.deepEqual(parseAddress(' "Ann Lee" <ann@x.test> '), { name: "Ann Lee", email: "ann@x.test" });
  assert.deepEqual(parseAddress("ann@x.test"), { email: "ann@x.test" });
  assert.equal(parseAddress("  "), null);
  assert.equal(plainSnippet("**Bold** and [link](http://x) `code` ## Head - [x] done"), "Bold and link code Head done");
  assert.equal(plainSnippet("| a | b |\n|---|---|\n| 1 | 2 |").includes("---"), false);
  assert.equal(replySubject("回复：报告"), "回复：报告");
  assert.equal(replySubject("RE: x"), "RE: x");
  assert.equal(replySubject("x"), "Re: x");
  assert.equal(forwardSubject("转发: x"), "转发: x");
  assert.equal(forwardSubject("Fw：x"), "Fw：x");
  assert.equal(forwardSubject("x"), "Fwd: x");
});
