// What the main window hands to the settings rooms: the values of the settings record, one change
// callback per field, and the few pieces of window state the rooms show.
import type { DictationMode, InputLanguageCode, UiLanguage } from "../settings/languages";
import type { HotkeyBehavior, PasteBehavior, SilenceSensitivity } from "../settings/settings";
import type { Invoke } from "../shell/bridge";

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

/** The pieces other features and the main window hand to particular rooms. */
export interface SettingsRoomExtras {
  /** general: the autostart plugin client, present only inside the shell. */
  autostartClient?: import("./autostartClient").AutostartClient | null;
  /** privacyHistory: receipts and the local data reset. */
  privacy?: import("./PrivacyHistoryRoom").PrivacyRoomInputs;
  /** account: the account panel's inputs. */
  account?: import("../account/AccountPanel").AccountPanelProps;
  /** words: the two word-list screens. */
  words?: import("./WordsRoom").WordsRoomInputs;
  /** connectedAdvanced: panels of other features, and developer-build extras. */
  connected?: import("./ConnectedAdvancedRoom").ConnectedRoomInputs;
  /** about: the update row and the shortcuts dialog. */
  about?: import("./AboutRoom").AboutRoomInputs;
}

export type SettingsRoomProps = SettingsRoomBaseProps & SettingsRoomExtras;
