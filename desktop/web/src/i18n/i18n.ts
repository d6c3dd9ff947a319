// Translation lookup: four dictionaries, the fallback order and placeholder filling.
import { zh } from "./zh";
import { en } from "./en";
import { ja } from "./ja";
import { ko } from "./ko";

export type Language = "zh" | "en" | "ja" | "ko";
export type Dictionary = Record<string, string>;
export type Values = Record<string, string | number>;
export type Translate = (key: string, values?: Values) => string;

export const dictionaries: Record<Language, Dictionary> = { zh, en, ja, ko };

// In the order the General tab offers them.
export const languages: ReadonlyArray<{ code: Language; label: string; locale: string }> = [
  { code: "zh", label: "中文", locale: "zh-CN" },
  { code: "en", label: "English", locale: "en-US" },
  { code: "ja", label: "日本語", locale: "ja-JP" },
  { code: "ko", label: "한국어", locale: "ko-KR" },
];

export function isLanguage(value: unknown): value is Language {
  return value === "zh" || value === "en" || value === "ja" || value === "ko";
}

// Own entry, then English for the non-Chinese languages, then Chinese, then the key itself.
export function lookupText(dicts: Record<Language, Dictionary>, lang: Language, key: string): string {
  const own = dicts[lang]?.[key];
  if (own !== undefined) return own;
  if (lang !== "zh") {
    const english = dicts.en[key];
    if (english !== undefined) return english;
  }
  return dicts.zh[key] ?? key;
}

// Every "{name}" of a handed-over value is replaced; placeholders without a value stay.
// No escaping: views draw texts as plain text.
export function fillPlaceholders(text: string, values?: Values): string {
  if (!values) return text;
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

// A text counting one thing ({n} being 1) takes the key's singular form, the key
// followed by "One", where the dictionaries have one ("1 message", not "1 messages").
export function makeTranslate(lang: Language, dicts: Record<Language, Dictionary> = dictionaries): Translate {
  return (key, values) => {
    const one = values?.n === 1 || values?.n === "1" ? lookupText(dicts, lang, `${key}One`) : undefined;
    const text = one !== undefined && one !== `${key}One` ? one : lookupText(dicts, lang, key);
    return fillPlaceholders(text, values);
  };
}

// A key counts as present when the Chinese dictionary holds it (provider names and hints).
export function hasKey(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(zh, key);
}

// Marks a translation key that is looked up later (t(name)), so that the key check
// of the tests finds it in the sources.
export function textKey<K extends string>(key: K): K {
  return key;
}

export function localeOf(lang: Language): string {
  return languages.find((l) => l.code === lang)?.locale ?? "zh-CN";
}
