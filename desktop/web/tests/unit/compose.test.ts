import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { linkTarget, styleAllowed, urlAllowed } from "../../src/views/clean";
import { buildSeed, draftBodyHtml, forwardSubject, replySubject, scheduleChoices, seedTarget, snoozeChoices, snoozeHint, type SourceMessage } from "../../src/views/compose_model";
import { parseDateTime } from "../../src/views/date_time_dialog";
import { subjectKeyword, conditionsOf } from "../../src/views/rule_model";
import { formatSignature, signatureHtml, signatureText } from "../../src/views/signature";
import { pickerPosition } from "../../src/views/snooze_picker";
import { updateLinkAllowed } from "../../src/views/update_card";
import { DOWNLOAD_ORIGIN } from "../../src/build_settings";
import { draftIdOf, finalDraft, hasContent, popOutRequest, replySeed, saveOnClose, withAccount, type QuickSeed } from "../../src/views/reply";
import { addAccountArgs, normaliseCode, providerAddress, providerAddressValid, CODE_PROVIDERS, stepErrorKey } from "../../src/views/wizard_model";
import { editedAccount, updateAccountArgs } from "../../src/views/settings_dialog";
import type { Account } from "../../src/shell/types";

const SRC = join(process.env.ORVANTA_WEB_SRC ?? "src");
const at = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const when = (ms: number) => {
  const d = new Date(ms);
  return `${d.getMonth() + 1}/${d.getDate()} ${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
};

test("links and URLs: only http, https and mailto links; inline data images only as image sources", () => {
  const links: Array<[string, string | null]> = [
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["  http://example.com  ", "http://example.com/"],
    ["mailto:a@b.example", "mailto:a@b.example"],
    ["https://", null],
    ["", null],
    ["javascript:alert(1)", null],
    ["JAVASCRIPT:alert(1)", null],
    ["data:text/html,<script>", null],
    ["vbscript:x", null],
    ["file:///etc/passwd", null],
    ["example.com", null],
    ["mailto:nobody", null],
  ];
  for (const [text, want] of links) assert.equal(linkTarget(text), want, text);
  assert.ok(urlAllowed("a", "href", "https://x.example"));
  assert.ok(urlAllowed("img", "src", "cid:part1@x"));
  assert.ok(urlAllowed("img", "src", "data:image/png;base64,iVBORw0KGgo="));
  assert.ok(!urlAllowed("a", "href", "data:image/png;base64,iVBORw0KGgo="));
  assert.ok(!urlAllowed("img", "src", "data:image/svg+xml,<svg onload=x>"));
  assert.ok(!urlAllowed("a", "href", " java\tscript:alert(1)"));
  assert.ok(!urlAllowed("img", "src", "/relative.png"));
  assert.ok(styleAllowed("color: red; font-weight: 600"));
  for (const bad of ["background: URL (x)", "width: expression(alert(1))", "@import 'x'", "behavior: url(x.htc)"]) assert.ok(!styleAllowed(bad), bad);
});

test("the update card opens only https pages at the download site's host", () => {
  const origin = "https://orvanta.vortaplex.com";
  assert.ok(updateLinkAllowed("https://orvanta.vortaplex.com/downloads/orvanta_1.5.0_aarch64.dmg", origin));
  assert.ok(updateLinkAllowed("https://orvanta.vortaplex.com/apps/orvanta/", origin));
  for (const bad of [
    "http://orvanta.vortaplex.com/apps/orvanta/",
    "https://orvanta.vortaplex.com.evil.example/",
    "https://evil.example/orvanta.vortaplex.com",
    "https://user:pw@orvanta.vortaplex.com/",
    "https://orvanta.vortaplex.com:8443/",
    "javascript:alert(1)",
    "",
  ]) {
    assert.ok(!updateLinkAllowed(bad, origin), bad);
  }
  assert.ok(!updateLinkAllowed("https://orvanta.vortaplex.com/", "http://orvanta.vortaplex.com"));
  // Without an origin given, the download site is the build's setting.
  assert.equal(DOWNLOAD_ORIGIN, process.env.ORVANTA_DOWNLOAD_BASE);
  assert.ok(updateLinkAllowed(`${DOWNLOAD_ORIGIN}/apps/orvanta/`));
  assert.ok(!updateLinkAllowed(`${DOWNLOAD_ORIGIN}.evil.example/apps/orvanta/`));
});

test("passwords go as typed; the account editor keeps servers and security", () => {
  const imap = { host: "imap.example.com", port: 993, security: "tls" };
  assert.equal(addAccountArgs(" a@b.example ", " Me ", "  secret  ", imap as never, imap as never).password, "  secret  ");
  assert.equal(addAccountArgs(" a@b.example ", " Me ", "x", imap as never, imap as never).email, "a@b.example");
  const account = { id: "a", email: "a@b.example", displayName: "Old", enabled: true, imap, smtp: imap, color: "#000" } as Account;
  const edited = editedAccount(account, "   ", "#EF4444", "");
  assert.equal(edited.displayName, "Old");
  assert.deepEqual(edited.imap, imap);
  assert.equal(edited.signature, "<p></p>");
  assert.equal(formatSignature(edited.signature as string), "");
  assert.deepEqual(updateAccountArgs(account, ""), { account });
  assert.deepEqual(updateAccountArgs(account, " p w "), { account, password: " p w " });
});

test("signature formatter: text lines, heading, links, escaping", () => {
  assert.equal(formatSignature(""), "");
  const kept = '<div data-vtx-sig="1">as is</div>';
  assert.equal(formatSignature(kept), kept);
  assert.equal(formatSignature("<p>--</p><p> </p>"), "");
  const two = formatSignature("<p>-- </p><p>Lin &amp; Co</p><p>lin@x.example</p>");
  assert.ok(two.includes("<div>Lin &amp; Co</div>"));
  assert.ok(two.includes('<a href="mailto:lin@x.example" style="color:#1a66d2;text-decoration:none">lin@x.example</a>'));
  assert.ok(!two.includes("font-weight:600"), "two lines have no heading");
  const three = formatSignature("Lin Wei<br><br>Team <b>&lt;x&gt;</b><br>see www.example.com.");
  assert.ok(three.includes('<div style="font-weight:600;color:#333333;margin-bottom:8px">Lin Wei</div><div>Team &lt;x&gt;</div>'));
  assert.ok(three.includes('<a href="http://www.example.com" style="color:#1a66d2;text-decoration:none">www.example.com</a>.'));
  assert.equal(signatureText("<p>a</p><p>b &lt;c&gt;</p>"), "a\nb <c>");
  assert.equal(signatureHtml('a\n<b>"'), "<p>a</p><p>&lt;b&gt;&quot;</p>");
});

test("subjects, seeds and recipients of replies and forwards", () => {
  const cases: Array<[string, string, string]> = [
    ["回复：会议", "回复：会议", "Fwd: 回复：会议"],
    ["RE: x", "RE: x", "Fwd: RE: x"],
    ["  re:x", "  re:x", "Fwd:   re:x"],
    ["Fw: y", "Re: Fw: y", "Fw: y"],
    ["转发：z", "Re: 转发：z", "转发：z"],
    ["FWD：w", "Re: FWD：w", "FWD：w"],
    ["Plan", "Re: Plan", "Fwd: Plan"],
  ];
  for (const [s, reply, fwd] of cases) {
    assert.equal(replySubject(s), reply, s);
    assert.equal(forwardSubject(s), fwd, s);
  }
  const me = [{ id: "acc", email: "me@x.example", enabled: true }] as Account[];
  const m: SourceMessage = {
    id: "m",
    accountId: "acc",
    from: { email: "a@x.example" },
    to: [{ email: "ME@x.example" }, { email: "b@x.example" }, { email: "c@x.example" }],
    cc: [{ email: "me@x.example" }, { email: "A@x.example" }],
    date: 0,
    text: "<hi>\nthere",
  };
  const seed = buildSeed("reply-all", m, me, "en");
  assert.deepEqual(seed.base.cc.map((a) => a.email), ["b@x.example", "c@x.example"]);
  assert.deepEqual(seed.base.to, [{ email: "a@x.example" }]);
  assert.ok(seed.tail.includes("<p>&lt;hi&gt;<br>there</p>"));
  assert.ok(seed.tail.includes(", a@x.example wrote:"));
  const own: SourceMessage = { ...m, id: "own", from: { email: "me@x.example" }, date: 5 };
  assert.equal(seedTarget("reply", [m, own], me)?.id, "m");
  assert.equal(seedTarget("forward", [m, own], me)?.id, "own");
  assert.equal(seedTarget("reply", [own], me)?.id, "own");
  assert.equal(seedTarget("reply", [{ ...m, folderRole: "drafts" }], me), undefined);
});

test("a stored draft opens with its HTML, else its text: a text-only draft is not opened empty", () => {
  const cases: Array<[{ html: string; text?: string | null }, string]> = [
    [{ html: "<p>Hi</p>", text: "Hi" }, "<p>Hi</p>"],
    [{ html: "", text: "Line 1\nA & <b>" }, "<p>Line 1<br>A &amp; &lt;b&gt;</p>"],
    [{ html: "", text: null }, ""],
    [{ html: "" }, ""],
  ];
  for (const [draft, want] of cases) assert.equal(draftBodyHtml(draft), want);
});

test("schedule and snooze times", () => {
  const sched = (now: number) => Object.fromEntries(scheduleChoices(now).map((c) => [c.id, when(c.at)]));
  assert.equal(sched(at(2026, 12, 14, 18, 30)).today18, "12/15 18:00");
  assert.equal(sched(at(2026, 12, 14, 17, 0)).today18, "12/14 18:00");
  assert.equal(sched(at(2026, 12, 14, 9)).monday8, "12/21 8:00", "on a Monday the next one");
  assert.equal(sched(at(2026, 12, 16, 9)).monday8, "12/21 8:00");
  const snooze = (now: number) => Object.fromEntries(snoozeChoices(now).map((c) => [c.id, [c.label, when(c.at)]]));
  assert.deepEqual(snooze(at(2026, 12, 14, 10)).h3, ["snooze3h", "12/14 13:00"]);
  assert.deepEqual(snooze(at(2026, 12, 14, 8)).h3, ["snooze3hPlain", "12/14 11:00"]);
  assert.deepEqual(snooze(at(2026, 12, 14, 22)).h3, ["snooze3hPlain", "12/15 1:00"]);
  // Once 19:00 has passed, the evening choice is named for the day it picks.
  assert.deepEqual(snooze(at(2026, 12, 14, 21, 33)).tonight19, ["snoozeTomorrow19", "12/15 19:00"]);
  assert.deepEqual(snooze(at(2026, 12, 14, 18, 59)).tonight19, ["snoozeTonight19", "12/14 19:00"]);
  assert.equal(snooze(at(2026, 12, 19, 7)).weekend[1], "12/26 8:00", "on a Saturday a week later");
  assert.equal(snooze(at(2026, 12, 20, 7)).weekend[1], "12/26 8:00", "on a Sunday the next Saturday");
  assert.equal(snoozeHint(at(2026, 12, 19, 8), "zh"), "周六 08:00");
  assert.equal(snoozeHint(at(2026, 12, 19, 8), "en"), "Sat 08:00");
  assert.deepEqual(pickerPosition({ left: 1250, bottom: 790 }, 1280, 800), { left: 1280 - 264 - 8, top: 460 });
  assert.deepEqual(pickerPosition({ left: -40, bottom: 100 }, 1280, 800), { left: 8, top: 106 });
  assert.equal(parseDateTime("2026-12-04", "18:30").at, at(2026, 12, 4, 18, 30));
  assert.deepEqual(parseDateTime("2026-1-04", "24:00"), { at: null, dateOk: false, timeOk: false });
});

test("rule keyword and conditions", () => {
  assert.equal(subjectKeyword("Re: [ci] Build #1234 failed: main - nightly"), "Build failed");
  assert.equal(subjectKeyword("回复：转发：【通知】周会 (第3期) - 周五"), "周会");
  assert.equal(subjectKeyword("a".repeat(30)), "a".repeat(24));
  assert.equal(subjectKeyword("Report for org/repo, weekly!"), "Report for weekly");
  assert.deepEqual(conditionsOf({ address: [false, "x@y"], domain: [true, " @GitHub.COM "], subject: [true, "  "] }), { fromDomain: "github.com" });
});

test("code providers: addresses and codes", () => {
  const qq = CODE_PROVIDERS.qq;
  assert.equal(providerAddress(qq, " 12345678 "), "12345678@qq.com");
  assert.ok(providerAddressValid(qq, providerAddress(qq, "12345678")));
  assert.ok(providerAddressValid(qq, "x@Foxmail.com".toLowerCase()));
  assert.ok(!providerAddressValid(qq, "x@163.com"));
  assert.equal(providerAddress(CODE_PROVIDERS["163"], "12345"), "12345");
  assert.equal(normaliseCode("ABCD-efgh ijkl mnop qrst"), "abcdefghijklmnop");
  const idle = { status: "idle" as const };
  assert.equal(stepErrorKey({ imap: { status: "ok" }, smtp: { status: "failed", hint: "imapOff" }, folders: idle }), "awErrImapOff");
  assert.equal(stepErrorKey({ imap: idle, smtp: idle, folders: idle }), "awErrGeneric");
});

test("no view inserts HTML: the views build DOM nodes or go through the cleaner", () => {
  const views = join(SRC, "views");
  for (const f of readdirSync(views)) {
    const text = readFileSync(join(views, f), "utf8");
    assert.doesNotMatch(text, /innerHTML|outerHTML|insertAdjacentHTML|dangerouslySetInnerHTML|document\.write|createContextualFragment|"insertHTML"|srcdoc/, f);
    if (f !== "clean.ts") assert.doesNotMatch(text, /from "dompurify"|DOMParser/, `${f} parses HTML outside the cleaner`);
  }
});

test("quick reply seeds: the signed tail, the final draft, saving on close, pop-out and the account switch", () => {
  const accounts = [
    { id: "a", email: "me@x.example", enabled: true, signature: "Ann\nSales" },
    { id: "b", email: "two@x.example", enabled: false, signature: "" },
    { id: "c", email: "three@x.example", enabled: true, signature: "Cy" },
  ] as Account[];
  const m: SourceMessage = { id: "m1", accountId: "a", from: { name: "Bo", email: "bo@y.example" }, subject: "Plan", date: 0, messageId: "<m1@y>", text: "hi" };
  const seed = replySeed("reply", m, "t1", accounts, "en");
  assert.equal(seed.threadId, "t1");
  assert.ok(seed.tail.startsWith(`<div class="signature">${formatSignature("Ann\nSales")}</div>`), seed.tail);
  assert.equal(hasContent(seed), false);
  // The body: typed HTML when it says something, else the text as a paragraph, else an empty one.
  const cases: [Partial<QuickSeed>, string][] = [
    [{}, "<p><br></p>"],
    [{ text: "a\n<b>" }, "<p>a<br>&lt;b&gt;</p>"],
    [{ text: "a", html: "<div>a</div>" }, "<div>a</div>"],
    [{ text: "a", html: "  " }, "<p>a</p>"],
    [{ text: "", html: '<img src="data:image/png;base64,AA">' }, '<img src="data:image/png;base64,AA">'],
  ];
  for (const [patch, body] of cases) assert.equal(finalDraft({ ...seed, ...patch }).html, body + seed.tail, JSON.stringify(patch));
  const typed = { ...seed, text: "ok" };
  assert.equal(finalDraft(typed).id, undefined);
  assert.equal(finalDraft(typed).inReplyTo, "<m1@y>");
  assert.deepEqual([saveOnClose(seed, undefined), saveOnClose(typed, undefined)], [false, true]);
  assert.equal(popOutRequest(typed).mode, "reply");
  assert.equal(popOutRequest(typed).prebuilt, true);
  assert.equal(popOutRequest({ ...typed, kind: "forward" }).mode, "forward");
  // A draft saves on close only when something changed since it opened.
  const draft: QuickSeed = { ...typed, kind: "draft", draftId: "d1", sig: "" };
  assert.equal(saveOnClose(draft, draft), false);
  assert.equal(saveOnClose({ ...draft, base: { ...draft.base, to: [{ name: "Bo B", email: "bo@y.example" }] } }, draft), true);
  assert.equal(saveOnClose({ ...draft, base: { ...draft.base, attachments: [{ path: "/f", filename: "f", size: 0 }] } }, draft), true);
  assert.equal(finalDraft(draft).id, "d1");
  assert.equal(popOutRequest(draft).mode, "draft");
  // Another account swaps the signature block; one without a signature empties it.
  const c = withAccount(typed, "c", accounts);
  assert.equal(c.base.accountId, "c");
  assert.equal(c.sig, formatSignature("Cy"));
  assert.ok(c.tail.startsWith(`<div class="signature">${formatSignature("Cy")}</div><br><br><div class="quote-meta"`), c.tail);
  assert.ok(withAccount(c, "b", accounts).tail.startsWith('<div class="signature"></div><br>'));
  assert.equal(withAccount(typed, "gone", accounts).tail, typed.tail);
  assert.equal(withAccount(typed, "gone", accounts).base.accountId, "gone");
  assert.equal(draftIdOf({ id: "x:1", messageIdHeader: "<3f2a@orvanta.draft>" }), "3f2a");
  assert.equal(draftIdOf({ id: "x:1", messageIdHeader: "<a@b>" }), "x:1");
});
