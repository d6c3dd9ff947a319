import { test } from "node:test";
import assert from "node:assert/strict";
import { cleanSubject, frameCsp, frameDocument, isStyled, messageLink, openableLink } from "../../src/views/body";
import { matchEntries, paletteEntries } from "../../src/views/commands";
import { makeTranslate } from "../../src/i18n/i18n";
import type { Shell } from "../../src/shell/shell";

test("file names from subjects", () => {
  for (const [subject, name] of [
    ['Report: Q3/Q4 "final"?', "Report Q3 Q4 final"],
    ["a\\b|c<d>e*f\r\ng\th", "a b c d e f g h"],
    ['\\/:*?"<>|', "(none)"],
    ["   ", "(none)"],
    [undefined, "(none)"],
    ["x".repeat(100), "x".repeat(80)],
  ] as const) {
    assert.equal(cleanSubject(subject, "(none)"), name, String(subject));
  }
});

test("styled mail keeps its colours; the frame's policy comes first and blocks remote loads until allowed", () => {
  assert.ok(isStyled('<table bgcolor="#fff">'));
  assert.ok(isStyled('<div style="background-color: red">'));
  assert.ok(isStyled('<img width="600" src="cid:x">'));
  assert.ok(!isStyled('<img width="60" src="cid:x"><p>plain</p>'));
  const blocked = frameCsp(false);
  assert.match(blocked, /script-src 'none'/);
  assert.match(blocked, /form-action 'none'/);
  assert.match(blocked, /img-src data: cid:;/);
  assert.match(frameCsp(true), /img-src data: cid: https: http:;/);
  const doc = frameDocument("<p>hi</p>", { dark: true, remote: false });
  assert.ok(doc.indexOf("Content-Security-Policy") < doc.indexOf("<style>"), "the policy comes before any content");
  assert.match(doc, /#272a2e/);
  assert.doesNotMatch(frameDocument('<div style="background:#fff">x</div>', { dark: true, remote: false }), /#272a2e/);
});

test("links and message links", () => {
  for (const [href, ok] of [
    ["https://a.test", true],
    ["HTTP://a.test", true],
    ["mailto:x@y.test", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["data:text/html,x", false],
  ] as const) {
    assert.equal(openableLink(href), ok, href);
  }
  assert.equal(messageLink({ messageIdHeader: "<abc@x.test>" }), "message:<abc@x.test>");
  assert.equal(messageLink({ messageIdHeader: "" }), null);
});

test("palette entries and matching", () => {
  const t = makeTranslate("en");
  const folders = [
    { id: "a:INBOX", accountId: "a", name: "INBOX", role: "inbox" },
    { id: "a:Projects", accountId: "a", name: "Projects", role: "other" },
    { id: "b:INBOX", accountId: "b", name: "INBOX", role: "inbox" },
  ];
  const shell = (open?: object) => ({ state: { activeSummary: open, folders } }) as unknown as Shell;
  const none = paletteEntries(shell(), t);
  assert.equal(none[0].id, "compose");
  assert.ok(none.every((e) => !e.id.startsWith("move:") && e.id !== "archive"));
  const some = paletteEntries(shell({ id: "m1", accountId: "a", folderId: "a:INBOX" }), t);
  assert.deepEqual(
    some.filter((e) => e.id.startsWith("move:")).map((e) => e.id),
    ["move:a:Projects"],
  );
  assert.deepEqual(matchEntries(some, "zoom IN").map((e) => e.id), ["zoom-in"]);
  assert.deepEqual(matchEntries(some, "projects").map((e) => e.id), ["move:a:Projects"]);
  assert.equal(matchEntries(some, "").length, some.length);
  assert.equal(matchEntries(some, "nothing-like-this").length, 0);
});
