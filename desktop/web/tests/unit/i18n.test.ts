import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { PLATFORM } from "../../src/build_settings";
import { dictionaries, fillPlaceholders, hasKey, languages, lookupText, makeTranslate, type Language } from "../../src/i18n/i18n";

const SRC = join(process.env.ORVANTA_WEB_SRC ?? "src");

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{([A-Za-z]+)\}/g)].map((m) => m[1]).sort();
}

test("the four dictionaries hold the same keys, in the same order", () => {
  const zhKeys = Object.keys(dictionaries.zh);
  assert.equal(zhKeys.length, 646);
  for (const lang of ["en", "ja", "ko"] as const) {
    assert.deepEqual(Object.keys(dictionaries[lang]), zhKeys, lang);
  }
});

test("texts name the surroundings of the platform the program is built for", () => {
  const macOnly = /\bDock\b|menu bar|\bMac\b|keychain|程序坞|菜单栏|钥匙串|メニューバー|キーチェーン|메뉴 막대|키체인/i;
  const named = ["hideDockIconLabel", "hideDockIconHint", "agentsSafety", "removeAccountConfirm", "awLockNote"];
  for (const l of languages) {
    for (const [key, text] of Object.entries(dictionaries[l.code])) {
      if (PLATFORM === "linux") assert.doesNotMatch(text, macOnly, `${l.code}.${key}`);
    }
  }
  if (PLATFORM === "linux") {
    assert.equal(dictionaries.en.hideDockIconLabel, "Hide taskbar icon");
    assert.equal(dictionaries.en.agentsSafety, "Only use it on this computer, with AI tools you trust, so your mail cannot be read without permission.");
    assert.match(dictionaries.zh.hideDockIconHint, /系统托盘/);
  } else {
    assert.equal(dictionaries.en.hideDockIconLabel, "Hide Dock icon");
    assert.equal(dictionaries.zh.hideDockIconLabel, "隐藏程序坞图标");
    for (const key of named) assert.ok(dictionaries.zh[key] !== undefined, key);
  }
});

test("every text is written out, none left empty", () => {
  for (const l of languages) {
    for (const [key, text] of Object.entries(dictionaries[l.code])) {
      assert.ok(text.trim().length > 0, `${l.code}.${key}`);
    }
  }
});

test("placeholders of every text match those of the Chinese text", () => {
  for (const [key, zhText] of Object.entries(dictionaries.zh)) {
    for (const lang of ["en", "ja", "ko"] as const) {
      assert.deepEqual(placeholders(dictionaries[lang][key]), placeholders(zhText), `${lang}.${key}`);
    }
  }
});

test("product name: Orvanta in Chinese texts, orvanta elsewhere", () => {
  assert.equal(dictionaries.zh.agentsCliTitle, "Orvanta命令行工具");
  assert.equal(dictionaries.en.agentsCliTitle, "orvanta command line tool");
  for (const lang of ["en", "ja", "ko"] as const) {
    for (const [key, text] of Object.entries(dictionaries[lang])) {
      assert.ok(!text.includes("Orvanta"), `${lang}.${key}`);
    }
  }
});

test("lookup falls back from the language to English to Chinese to the key", () => {
  const dicts = {
    zh: { a: "zh-a", b: "zh-b", c: "zh-c" },
    en: { a: "en-a", b: "en-b" },
    ja: { a: "ja-a" },
    ko: {},
  } as Record<Language, Record<string, string>>;
  const rows: Array<[Language, string, string]> = [
    ["ja", "a", "ja-a"],
    ["ja", "b", "en-b"],
    ["ja", "c", "zh-c"],
    ["ko", "b", "en-b"],
    ["en", "c", "zh-c"],
    ["zh", "b", "zh-b"],
    ["zh", "missing", "missing"],
    ["ja", "missing", "missing"],
  ];
  for (const [lang, key, want] of rows) assert.equal(lookupText(dicts, lang, key), want, `${lang} ${key}`);
  // Chinese never falls back to English.
  const noZh = { ...dicts, zh: {} } as Record<Language, Record<string, string>>;
  assert.equal(lookupText(noZh, "zh", "a"), "a");
});

test("placeholders are filled, repeated ones everywhere, missing ones left", () => {
  const t = makeTranslate("zh");
  assert.equal(t("importSummary", { a: 2, e: 1, i: 0 }), "新增 2 条，已存在 1 条，无法识别 0 条");
  assert.equal(fillPlaceholders("{n} and {n}", { n: 3 }), "3 and 3");
  assert.equal(fillPlaceholders("{a} has {n}", { n: 3 }), "{a} has 3");
  assert.equal(fillPlaceholders("<b>{x}</b>", { x: "<i>" }), "<b><i></b>");
  assert.equal(makeTranslate("en")("opFailed", { e: "boom" }), "Action failed: boom");
});

test("a text that counts one thing takes its singular form", () => {
  const en = makeTranslate("en");
  assert.equal(en("countUnit", { n: 1 }), "1 message");
  assert.equal(en("countUnit", { n: 2 }), "2 messages");
  assert.equal(en("countUnit", { n: 0 }), "0 messages");
  assert.equal(en("newMailToast", { n: 1, a: "Work" }), "1 new message in Work");
  assert.equal(makeTranslate("zh")("countUnit", { n: 1 }), "1 封");
  // A key without a singular form is left as it is.
  assert.equal(en("selectedCount", { n: 1 }), "1 selected");
  // Every singular form belongs to a text with {n}, and says the same in the
  // languages without plurals.
  for (const [key, text] of Object.entries(dictionaries.zh)) {
    if (!key.endsWith("One") || !(key.slice(0, -3) in dictionaries.zh)) continue;
    assert.ok(text.includes("{n}"), key);
    for (const lang of ["zh", "ja", "ko"] as const) assert.equal(dictionaries[lang][key], dictionaries[lang][key.slice(0, -3)], `${lang}.${key}`);
  }
});

test("texts the interface quotes are exact", () => {
  const zh = dictionaries.zh;
  assert.equal(zh.opFailed, "操作失败：{e}");
  assert.equal(zh.loadFailed, "加载失败：{e}");
  assert.equal(zh.noRecipient, "请至少填写一个收件人");
  assert.equal(dictionaries.en.noRecipient, "Add at least one recipient");
  assert.equal(zh.undoFailed, "撤回失败");
  assert.equal(zh.pasteImageTooBig, "图片「{name}」超过 10MB，请压缩后再粘贴，或作为附件添加");
});

test("a key counts as present when the Chinese dictionary holds it", () => {
  assert.equal(hasKey("providerName_qq"), true);
  assert.equal(hasKey("providerName_aliyun_qiye"), true);
  assert.equal(hasKey("providerName_nowhere"), false);
});

function sources(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...sources(p));
    else if (/\.(ts|tsx)$/.test(name) && !p.includes(join("src", "i18n"))) out.push(p);
  }
  return out;
}

test("every key the interface's sources use exists", () => {
  const used = new Set<string>();
  for (const file of sources(SRC)) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(/\b(?:t|textKey)\(\s*["']([A-Za-z0-9_]+)["']/g)) used.add(m[1]);
  }
  assert.ok(used.size > 20, `found ${used.size} keys`);
  const missing = [...used].filter((k) => !hasKey(k));
  assert.deepEqual(missing, []);
});
