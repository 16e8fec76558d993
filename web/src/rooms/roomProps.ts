// What the main window hands to the settings rooms: the values of the settings record, one change
// callback per field, and the few pieces of window state the rooms show. The rooms take their
// inputs' types from here, and this module imports no room.
import type { AccountPanelProps } from "../account/AccountPanel";
import type { DesktopIntegrationState } from "../desktop/integration";
import type { DictionaryCategories } from "../dictation/customDictionary";
import type { LatencySummary } from "../dictation/latencyStats";
import type { TextSnippet } from "../dictation/textSnippets";
import type { AppSuggestionsSettingsProps } from "../rewrite/AppSuggestionsSettings";
import type { FetchLike } from "../runtime/platform";
import type { DictationMode, InputLanguageCode, UiLanguage } from "../settings/languages";
import type { LocalDataResetOptions, LocalDataResetResult } from "../settings/localData";
import type { HotkeyBehavior, PasteBehavior, SilenceSensitivity } from "../settings/settings";
import type { Invoke } from "../shell/bridge";
import type { SlipHistoryItem } from "../slip/SlipCard";
import type { UpdateRowProps } from "../updates/UpdateRow";
import type { AutostartClient } from "./autostartClient";
import type { DeveloperOptionsProps } from "./DeveloperOptions";

export interface SettingsValues {
  mode: DictationMode;
  inputLanguage: InputLanguageCode;
  uiLanguage: UiLanguage;
  outputLanguage: string;
  autoCopy: boolean;
  storeHistory: boolean;
  hotkey: string;
  hotkeyBehavior: HotkeyBehavior;
  pasteBehavior: PasteBehavior;
  silenceSensitivity: SilenceSensitivity;
  streamingTranscription: boolean;
  voiceCommandsEnabled: boolean;
  quietModeEnabled: boolean;
  showAdvancedSmartTransforms: boolean;
}

export interface SettingsHandlers {
  onModeChange: (mode: DictationMode) => void;
  onInputLanguageChange: (code: InputLanguageCode) => void;
  onUiLanguageChange: (code: UiLanguage) => void;
  onOutputLanguageChange: (language: string) => void;
  onAutoCopyChange: (on: boolean) => void;
  onStoreHistoryChange: (on: boolean) => void;
  /**
   * Validates, saves and registers a normalised accelerator. True only when the value was
   * persisted; the field says "Saved" only then.
   */
  onHotkeyChange: (accelerator: string) => boolean | Promise<boolean>;
  onHotkeyBehaviorChange: (behavior: HotkeyBehavior) => void;
  onPasteBehaviorChange: (behavior: PasteBehavior) => void;
  onSilenceSensitivityChange: (sensitivity: SilenceSensitivity) => void;
  onStreamingTranscriptionChange: (on: boolean) => void;
  onVoiceCommandsEnabledChange: (on: boolean) => void;
  onQuietModeEnabledChange: (on: boolean) => void;
  onShowAdvancedSmartTransformsChange: (on: boolean) => void;
  /** Removes the settings record and the dictionary categories, then reloads the page. */
  onResetSettings: () => void;
}

/** The shell's command call, or null outside the desktop shell. */
export type CommandCall = Invoke | null;

export interface SettingsRoomBaseProps extends SettingsValues, SettingsHandlers {
  recording: boolean;
  /** true with a readiness report, false after a failed check, undefined before either. */
  backendReachable: boolean | undefined;
  hotkeyRegistered: boolean;
  hotkeyRegistrationFailed: boolean;
  /** The application version, once the shell has reported it. */
  appVersion: string | null;
  invoke: CommandCall;
}

export interface PrivacyRoomInputs {
  historyItems: readonly SlipHistoryItem[];
  hasOlderHistory: boolean;
  resetOptions: LocalDataResetOptions;
  onOpenPreferences: () => void;
  onAfterReset: (result: LocalDataResetResult) => void;
}

export interface WordsRoomInputs {
  terms: string[];
  categories: DictionaryCategories;
  onTermsChange: (terms: string[]) => void;
  onCategoriesChange: (categories: DictionaryCategories) => void;
  snippets: TextSnippet[];
  onSnippetsChange: (snippets: TextSnippet[]) => void;
}

export interface ConnectedRoomInputs {
  /** Developer builds show the developer options and the capabilities and latency panels. */
  devChrome?: boolean;
  developerOptions?: Omit<DeveloperOptionsProps, "recording">;
  /** The Telegram link works against the backend with the session token. */
  telegram?: { backendUrl: string; sessionToken: string; fetchImpl?: FetchLike };
  onOpenCompose?: () => void;
  /** App suggestions and the selection rewrite: their own record's storage, the hotkey's registration. */
  appSuggestions?: AppSuggestionsSettingsProps;
  integration?: DesktopIntegrationState;
  onRefreshIntegration?: () => void;
  latencySummary?: LatencySummary | null;
}

export interface AboutRoomInputs {
  /** The "Update" row: the last check's status and "Check for updates". */
  update?: UpdateRowProps;
  onOpenShortcuts: () => void;
}

/** The pieces other features and the main window hand to particular rooms. */
export interface SettingsRoomExtras {
  /** general: the autostart plugin client, present only inside the shell. */
  autostartClient?: AutostartClient | null;
  /** privacyHistory: receipts and the local data reset. */
  privacy?: PrivacyRoomInputs;
  /** account: the account panel's inputs. */
  account?: AccountPanelProps;
  /** words: the two word-list screens. */
  words?: WordsRoomInputs;
  /** connectedAdvanced: panels of other features, and developer-build extras. */
  connected?: ConnectedRoomInputs;
  /** about: the update row and the shortcuts dialog. */
  about?: AboutRoomInputs;
}

export type SettingsRoomProps = SettingsRoomBaseProps & SettingsRoomExtras;
