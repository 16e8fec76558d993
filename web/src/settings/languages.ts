// Language lists shared by the settings, the slip, the history and the settings rooms.

export const dictationLanguageCodes = ["en", "he", "ru", "es", "fr", "de", "pt", "zh", "ja"] as const;
export type DictationLanguageCode = (typeof dictationLanguageCodes)[number];

export const inputLanguageCodes = ["auto", ...dictationLanguageCodes] as const;
export type InputLanguageCode = (typeof inputLanguageCodes)[number];

export const uiLanguageCodes = ["auto", "en", "he", "ru"] as const;
export type UiLanguage = (typeof uiLanguageCodes)[number];

export const languageEnglishNames: Readonly<Record<InputLanguageCode, string>> = {
  auto: "Auto-detect",
  en: "English",
  he: "Hebrew",
  ru: "Russian",
  es: "Spanish",
  fr: "French",
  de: "German",
  pt: "Portuguese",
  zh: "Chinese",
  ja: "Japanese",
};

/** Labels of the spoken-language pickers, each in its own language. */
export const languageOwnNames: Readonly<Record<InputLanguageCode, string>> = {
  auto: "Auto-detect",
  en: "English",
  fr: "Français",
  es: "Español",
  de: "Deutsch",
  he: "עברית",
  ru: "Русский",
  zh: "中文",
  ja: "日本語",
  pt: "Portuguese",
};

/** Portuguese is a valid spoken language but is not offered in the pickers. */
export const spokenLanguagePickerOrder: readonly InputLanguageCode[] = ["auto", "en", "fr", "es", "de", "he", "ru", "zh", "ja"];

export const targetLanguageCodes = ["en", "fr", "es", "de", "he", "ru", "zh", "ja"] as const;
export type TargetLanguageCode = (typeof targetLanguageCodes)[number];

const nameByCode: Readonly<Record<TargetLanguageCode, string>> = {
  en: "English",
  fr: "French",
  es: "Spanish",
  de: "German",
  he: "Hebrew",
  ru: "Russian",
  zh: "Chinese",
  ja: "Japanese",
};
const codeByName = new Map<string, string>(Object.entries(nameByCode).map(([code, name]) => [name, code]));

/** English name of a target language; an unknown value passes through. */
export function languageNameForCode(code: string): string {
  return Object.prototype.hasOwnProperty.call(nameByCode, code) ? nameByCode[code as TargetLanguageCode] : code;
}

/** Code of a target language's English name; an unknown value passes through. */
export function languageCodeForName(name: string): string {
  return codeByName.get(name) ?? name;
}

export type DictationMode = "clean" | "transcribe_only" | "translate";

export const modeLabels: ReadonlyArray<readonly [DictationMode, string]> = [
  ["transcribe_only", "Exact"],
  ["clean", "Clean"],
  ["translate", "Translate"],
];

export function modeLabel(mode: string | null | undefined): string {
  return modeLabels.find(([value]) => value === mode)?.[1] ?? "—";
}
