// What the main window hands to the settings rooms, built from the settings record: the values,
// one change callback per field, and the hotkey change that says whether it was really saved.
import { useMemo } from "react";
import { saveHotkey } from "../settings/saveHotkey";
import type { StorageLike } from "../runtime/storage";
import type { SettingsRecord } from "../settings/useSettingsRecord";
import { createAutostartClient } from "./autostartClient";
import type { CommandCall, SettingsRoomExtras, SettingsRoomProps } from "./roomProps";

export interface SettingsRoomState {
  recording: boolean;
  backendReachable: boolean | undefined;
  hotkeyRegistered: boolean;
  hotkeyRegistrationFailed: boolean;
  appVersion: string | null;
}

export function useSettingsRoomProps(
  settings: SettingsRecord,
  storage: StorageLike | null,
  invoke: CommandCall,
  state: SettingsRoomState,
  extras: SettingsRoomExtras,
): SettingsRoomProps {
  const autostartClient = useMemo(() => (invoke ? createAutostartClient(invoke) : null), [invoke]);
  const { get, setters, resetSettings } = settings;
  const handlers = useMemo(
    () => ({
      onModeChange: setters.setMode,
      onInputLanguageChange: setters.setInputLanguage,
      onUiLanguageChange: setters.setUiLanguage,
      onOutputLanguageChange: setters.setOutputLanguage,
      onAutoCopyChange: setters.setAutoCopy,
      onStoreHistoryChange: setters.setStoreHistory,
      onHotkeyChange: (accelerator: string) => saveHotkey(storage, { get, setHotkey: setters.setHotkey }, accelerator),
      onHotkeyBehaviorChange: setters.setHotkeyBehavior,
      onPasteBehaviorChange: setters.setPasteBehavior,
      onSilenceSensitivityChange: setters.setSilenceSensitivity,
      onStreamingTranscriptionChange: setters.setStreamingTranscription,
      onVoiceCommandsEnabledChange: setters.setVoiceCommandsEnabled,
      onQuietModeEnabledChange: setters.setQuietModeEnabled,
      onShowAdvancedSmartTransformsChange: setters.setShowAdvancedSmartTransforms,
      onResetSettings: resetSettings,
    }),
    [storage, get, setters, resetSettings],
  );
  return {
    mode: settings.mode,
    inputLanguage: settings.inputLanguage,
    uiLanguage: settings.uiLanguage,
    outputLanguage: settings.outputLanguage,
    autoCopy: settings.autoCopy,
    storeHistory: settings.storeHistory,
    hotkey: settings.hotkey,
    hotkeyBehavior: settings.hotkeyBehavior,
    pasteBehavior: settings.pasteBehavior,
    silenceSensitivity: settings.silenceSensitivity,
    streamingTranscription: settings.streamingTranscription,
    voiceCommandsEnabled: settings.voiceCommandsEnabled,
    quietModeEnabled: settings.quietModeEnabled,
    showAdvancedSmartTransforms: settings.showAdvancedSmartTransforms,
    ...handlers,
    ...state,
    invoke,
    autostartClient,
    ...extras,
  };
}
