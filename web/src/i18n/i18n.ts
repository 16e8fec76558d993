// Interface language and text lookup: the locale's table, then English, then the caller's text.
import { en, type MessageKey, type MessageTable } from "./en";
import { he } from "./he";
import { ru } from "./ru";

export type { MessageKey, MessageTable };

export const interfaceLocales = ["en", "he", "ru"] as const;
export type Locale = (typeof interfaceLocales)[number];

export const messageTables: Readonly<Record<Locale, MessageTable>> = { en, he, ru };

/** A key of the tables, or any other text (which then falls through to the caller's fallback). */
export type LookupKey = MessageKey | (string & {});
export type Translator = (key: LookupKey, fallback?: string) => string;

const isLocale = (value: string): value is Locale => (interfaceLocales as readonly string[]).includes(value);

/** The setting itself unless it is "auto"; for "auto" the system language's primary subtag. */
export function resolveLocale(uiLanguage: string, systemLanguage: string | null | undefined): string {
  if (uiLanguage !== "auto") return uiLanguage;
  if (!systemLanguage) return "en";
  const primary = systemLanguage.toLowerCase().split(/[-_]/, 1)[0];
  return isLocale(primary) ? primary : "en";
}

const translators = new Map<string, Translator>();

export function translatorFor(locale: string): Translator {
  const cached = translators.get(locale);
  if (cached) return cached;
  const table: Readonly<Record<string, string>> = isLocale(locale) ? messageTables[locale] : en;
  const english: Readonly<Record<string, string>> = en;
  const lookup: Translator = (key, fallback) => {
    const own = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
    if (own) return own;
    const base = Object.prototype.hasOwnProperty.call(english, key) ? english[key] : undefined;
    if (base) return base;
    return fallback ?? "";
  };
  translators.set(locale, lookup);
  return lookup;
}

export const englishTranslator: Translator = translatorFor("en");

export type MessageValues = Partial<Record<"action" | "status" | "value", string | number>>;

/** Plain text substitution of {action}, {status} and {value}. */
export function formatMessage(text: string, values: MessageValues): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    if (value !== undefined) out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

export function directionOf(locale: string): "rtl" | "ltr" {
  return locale === "he" ? "rtl" : "ltr";
}
