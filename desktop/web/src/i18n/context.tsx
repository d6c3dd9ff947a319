// The translation context the shell provides; a view used outside it gets Chinese.
import { createContext, type ComponentChildren } from "preact";
import { useContext, useMemo } from "preact/hooks";
import { makeTranslate, type Language, type Translate } from "./i18n";

interface I18n {
  lang: Language;
  t: Translate;
}

const I18nContext = createContext<I18n>({ lang: "zh", t: makeTranslate("zh") });

export function I18nProvider(props: { lang: Language; children: ComponentChildren }) {
  const value = useMemo(() => ({ lang: props.lang, t: makeTranslate(props.lang) }), [props.lang]);
  return <I18nContext.Provider value={value}>{props.children}</I18nContext.Provider>;
}

export function useI18n(): I18n {
  return useContext(I18nContext);
}
