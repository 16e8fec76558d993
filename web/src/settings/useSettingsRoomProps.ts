// What the main window hands to the settings rooms, built from the settings record: the values,
// one change callback per field, and the hotkey change that says whether it was really saved.
import { useMemo } from "react";
import { toNormalizedAccelerator } from "../hotkeys/accelerator";
import { createAutostartClient } from "./autostartClient";
import type { CommandCall, SettingsRoomExtras, SettingsRoomProps } from "./roomProps";
import { persistSettings } from "./settings";
import type { StorageLike } from "./storage";
import type { SettingsRecord } from "./useSettingsRecord";

/**
 * Stores and then applies a captured hotkey: only a normalised accelerator that reached storage
 * counts as saved, and only that one is applied (and so registered). One the storage refused
 * changes nothing, so "could not be saved" never stands beside a hotkey that is active all the
 * same. Without any storage the hotkey holds for this run.
 */
export function saveHotkey(storage: StorageLike | null, settings: Pick<SettingsRecord, "get" | "setHotkey">, accelerator: string): boolean {
  const value = toNormalizedAccelerator(accelerator);
  if (value === null) return false;
  const result = persistSettings(storage, { ...settings.get(), hotkey: value });
  if (result.unsaved.includes("hotkey") || result.record.hotkey !== value) return false;
  if (storage !== null && !result.written) return false;
  settings.setHotkey(value);
  return true;
}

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
