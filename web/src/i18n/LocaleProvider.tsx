import { createContext, useContext, useLayoutEffect, useMemo, type ReactNode } from "react";
import { directionOf, englishTranslator, translatorFor, type Translator } from "./i18n";

interface LocaleContextValue {
  locale: string;
  t: Translator;
}

const LocaleContext = createContext<LocaleContextValue>({ locale: "en", t: englishTranslator });

/** Makes the locale's lookup available below it and mirrors the document in right-to-left locales. */
export function LocaleProvider({ locale, children }: { locale: string; children?: ReactNode }) {
  const value = useMemo(() => ({ locale, t: translatorFor(locale) }), [locale]);
  // before paint, so a language switch never shows one frame in the old direction
  useLayoutEffect(() => {
    const root = document.documentElement;
    root.lang = locale;
    root.dir = directionOf(locale);
  }, [locale]);
  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>;
}

/** The lookup of the nearest LocaleProvider; English outside any. */
export function useTranslator(): Translator {
  return useContext(LocaleContext).t;
}

export function useLocale(): string {
  return useContext(LocaleContext).locale;
}
