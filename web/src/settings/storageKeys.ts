// Every web-storage key of the web interface, with the module that owns it. Keys carry a
// version suffix; the records hold no format version of their own.

export const storageKeys = {
  settings: "murvo.desktop.settings.v1",
  settingsAcked: "murvo.desktop.settings.acked.v1",
  consent: "murvo.desktop.consent.v1",
  rewriteOptIn: "murvo.transformV2OptIn.v1",
  windowAwareSettings: "murvo.windowAwareSettings.v1",
  customDictionary: "murvo:customDictionary",
  dictionaryCategories: "murvo_dict_categories",
  textSnippets: "murvo:textSnippets",
  firstRunDismissed: "murvo-first-run-dismissed",
  legacyFirstRunSeen: "murvo_first_run_seen",
  completedTestRecording: "murvo_completed_test_recording",
  lastTranscript: "murvo_last_transcript",
  lastTranscriptTime: "murvo_last_transcript_time",
} as const;

/** "1" when the update banner of that version was dismissed. */
export const updateDismissedPrefix = "murvo_update_dismissed_";
export const updateDismissedKey = (version: string): string => `${updateDismissedPrefix}${version}`;

/** "Delete all local data" removes exactly the local keys with this prefix. */
export const localDataKeyPrefix = "murvo.desktop.";

export interface StorageKeyEntry {
  /** The key, or its prefix when `prefix` is set. */
  key: string;
  prefix?: true;
  storage: "local" | "session";
  value: string;
  owner: string;
}

export const storageKeyTable: readonly StorageKeyEntry[] = [
  { key: storageKeys.settings, storage: "local", value: "DesktopSettings as JSON", owner: "settings (also removed by \"Reset all settings\")" },
  { key: storageKeys.settingsAcked, storage: "local", value: "JSON array of the last sync signature the backend accepted", owner: "settings sync" },
  { key: storageKeys.consent, storage: "local", value: "ConsentRecord as JSON", owner: "consent" },
  { key: storageKeys.rewriteOptIn, storage: "local", value: "RewriteOptIn as JSON", owner: "rewrite opt-in" },
  { key: storageKeys.windowAwareSettings, storage: "local", value: "WindowAwareSettings without dismissedThisSession, as JSON", owner: "app-aware settings" },
  { key: storageKeys.customDictionary, storage: "local", value: "custom dictionary terms", owner: "custom dictionary" },
  { key: storageKeys.dictionaryCategories, storage: "local", value: "category per dictionary term", owner: "custom dictionary (also removed by \"Reset all settings\")" },
  { key: storageKeys.textSnippets, storage: "local", value: "text snippets", owner: "text snippets" },
  { key: storageKeys.firstRunDismissed, storage: "local", value: "\"1\" once the first-run card was dismissed", owner: "slip card" },
  { key: storageKeys.legacyFirstRunSeen, storage: "local", value: "older first-run flag \"1\", migrated and removed at start", owner: "main window" },
  { key: storageKeys.completedTestRecording, storage: "local", value: "\"1\" once a dictation has been delivered", owner: "output" },
  { key: updateDismissedPrefix, prefix: true, storage: "local", value: "\"1\" when the banner of that version was dismissed", owner: "update banner" },
  { key: storageKeys.lastTranscript, storage: "session", value: "the last transcript text", owner: "main window" },
  { key: storageKeys.lastTranscriptTime, storage: "session", value: "its ISO time, removed when there is none", owner: "main window" },
];
