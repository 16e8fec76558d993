// The one-line summaries under each room on the settings home.
import { shownHotkey } from "../hotkeys/accelerator";
import type { SettingsRoomId } from "../rooms/settingsRooms";
import { languageEnglishNames, modeLabel, type InputLanguageCode } from "../settings/languages";

export interface SummaryInputs {
  email: string | null;
  planLabel: string | null;
  inputLanguage: string;
  mode: string;
  hotkey: string;
  pasteBehavior: string;
  storeHistory: boolean;
  dictionaryTermCount: number;
  snippetCount: number;
  appVersion: string | null;
}

const PASTE_SUMMARIES: Record<string, string> = {
  preview: "Preview before paste",
  direct: "Pastes directly",
  clipboard: "Clipboard only",
};

export function settingsSummaries(i: SummaryInputs): Partial<Record<SettingsRoomId, string>> {
  const account = i.email !== null ? [i.email, i.planLabel].filter((part): part is string => Boolean(part)).join(" · ") : "Not signed in";
  const language = languageEnglishNames[i.inputLanguage as InputLanguageCode] ?? i.inputLanguage;
  const summaries: Partial<Record<SettingsRoomId, string>> = {
    account,
    languageModes: `${language} · ${modeLabel(i.mode)}`,
    hotkey: shownHotkey(i.hotkey),
    privacyHistory: i.storeHistory ? "History on" : "History off",
    words: `${i.dictionaryTermCount} terms · ${i.snippetCount} snippets`,
  };
  const paste = PASTE_SUMMARIES[i.pasteBehavior];
  if (paste) summaries.output = paste;
  if (i.appVersion) summaries.about = `Murvo ${i.appVersion}`;
  return summaries;
}
