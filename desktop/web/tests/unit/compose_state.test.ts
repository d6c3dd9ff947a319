import { test } from "node:test";
import assert from "node:assert/strict";
import { composeReducer, initialComposeState, popupOpen, type ComposeAction, type ComposeState } from "../../src/views/compose_state";
import { emptyDraft, newMessageRequest, type ComposeRequest } from "../../src/views/compose_model";
import type { Account } from "../../src/shell/types";

const accounts = [
  { id: "off", email: "off@x.example", enabled: false },
  { id: "a1", email: "a1@x.example", enabled: true },
  { id: "a2", email: "a2@x.example", enabled: true },
] as Account[];
const alice = { email: "alice@x.example", name: "Alice" };
const bob = { email: "bob@x.example" };
const file = (name: string) => ({ path: `/tmp/${name}`, filename: name, size: 3 });
const run = (s: ComposeState, ...actions: ComposeAction[]) => actions.reduce(composeReducer, s);

test("the window opens with the request's fields, else the first enabled account", () => {
  const blank = initialComposeState(newMessageRequest(""), accounts);
  assert.equal(blank.accountId, "a1");
  assert.deepEqual([blank.to, blank.cc, blank.bcc, blank.subject, blank.attachments], [[], [], [], "", []]);
  assert.equal(blank.showCc, false);
  assert.equal(blank.draftId, undefined);
  assert.ok(!popupOpen(blank) && !blank.saving && !blank.sending && blank.error === "");

  const draft: ComposeRequest = {
    mode: "draft",
    draft: { ...emptyDraft("a2"), id: "d7", to: [alice], bcc: [bob], subject: "Plan", attachments: [file("a.txt")] },
    bodyHtml: "<p>x</p>",
  };
  const opened = initialComposeState(draft, accounts);
  assert.equal(opened.accountId, "a2");
  assert.equal(opened.draftId, "d7");
  assert.deepEqual(opened.to, [alice]);
  assert.deepEqual(opened.bcc, [bob]);
  assert.equal(opened.subject, "Plan");
  assert.equal(opened.attachments.length, 1);
  // A Bcc alone shows the Cc and Bcc lines.
  assert.equal(opened.showCc, true);
  assert.equal(initialComposeState(newMessageRequest(""), []).accountId, "");
});

test("fields, recipients and attachments change only what the step names", () => {
  const s0 = initialComposeState(newMessageRequest("a1", [alice]), accounts);
  const s = run(
    s0,
    { type: "recipients", list: "cc", value: [bob] },
    { type: "subject", value: "Hi" },
    { type: "account", accountId: "a2" },
    { type: "showCc" },
    { type: "attach", files: [file("1"), file("2")] },
    { type: "attach", files: [file("3")] },
    { type: "detach", index: 1 },
  );
  assert.deepEqual(s.to, [alice]);
  assert.deepEqual(s.cc, [bob]);
  assert.deepEqual(s.bcc, []);
  assert.equal(s.subject, "Hi");
  assert.equal(s.accountId, "a2");
  assert.equal(s.showCc, true);
  assert.deepEqual(s.attachments.map((a) => a.filename), ["1", "3"]);
  // The state before is left as it was.
  assert.deepEqual(s0.cc, []);
  assert.deepEqual(s0.attachments, []);
  // Nothing to attach, a drag state already set: the same state, no new render.
  assert.equal(composeReducer(s, { type: "attach", files: [] }), s);
  assert.equal(composeReducer(s, { type: "dragOver", on: false }), s);
  assert.equal(composeReducer(s, { type: "dragOver", on: true }).dragOver, true);
});

test("saving and sending: the flags, the stored id and the footer's error", () => {
  const s0 = initialComposeState(newMessageRequest("a1", [alice]), accounts);
  const saving = run(s0, { type: "saving", on: true });
  assert.equal(saving.saving, true);
  const saved = run(saving, { type: "stored", draftId: "d1" }, { type: "saving", on: false });
  assert.deepEqual([saved.saving, saved.draftId], [false, "d1"]);

  const failed = run(saved, { type: "error", text: "no recipient" }, { type: "scheduleMenu", open: true }, { type: "sendStart" });
  // Sending clears the last error and closes the schedule menu.
  assert.deepEqual([failed.sending, failed.error, failed.menuOpen], [true, "", false]);
  const refused = run(failed, { type: "sendEnd", error: "outbox failed" });
  assert.deepEqual([refused.sending, refused.error], [false, "outbox failed"]);
  const ok = run(refused, { type: "sendStart" }, { type: "sendEnd" });
  assert.deepEqual([ok.sending, ok.error], [false, ""]);
  assert.equal(ok.draftId, "d1");
});

test("popups: Escape closes the schedule menu, then the link input, then the date-time dialog", () => {
  const s0 = initialComposeState(newMessageRequest("a1"), accounts);
  const all = run(s0, { type: "linkOpen" }, { type: "linkText", value: "https://x.example" }, { type: "customTime", open: true }, { type: "scheduleMenu", open: true });
  assert.deepEqual([all.menuOpen, all.linkOpen, all.customOpen], [true, true, true]);
  const steps: Array<[boolean, boolean, boolean]> = [];
  let s = all;
  while (popupOpen(s)) {
    s = composeReducer(s, { type: "escape" });
    steps.push([s.menuOpen, s.linkOpen, s.customOpen]);
  }
  assert.deepEqual(steps, [
    [false, true, true],
    [false, false, true],
    [false, false, false],
  ]);
  // With none open Escape changes nothing: the window itself closes.
  assert.equal(composeReducer(s, { type: "escape" }), s);

  // A custom time closes the menu it was chosen from; the link input opens prefilled.
  const custom = run(s0, { type: "scheduleMenu", open: true }, { type: "customTime", open: true });
  assert.deepEqual([custom.menuOpen, custom.customOpen], [false, true]);
  assert.equal(run(custom, { type: "customTime", open: false }).customOpen, false);
  const link = run(all, { type: "linkClose" }, { type: "linkOpen" });
  assert.deepEqual([link.linkOpen, link.linkText], [true, "https://"]);
  assert.equal(run(s0, { type: "maximise" }, { type: "maximise" }).maximised, false);
});
