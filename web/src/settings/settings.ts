// The user's settings record: fields, defaults, validation, loading and saving.
// The session token never reaches storage: `authToken` is always written as "".
import { isPlainObject } from "../runtime/isPlainObject";
import { defaultHotkey, toNormalizedAccelerator } from "../hotkeys/accelerator";
import { inputLanguageCodes, uiLanguageCodes, type DictationMode, type InputLanguageCode, type UiLanguage } from "./languages";
import { storageKeys } from "./storageKeys";
import type { StorageLike } from "../runtime/storage";

export type PasteBehavior = "preview" | "direct" | "clipboard";
export type HotkeyBehavior = "toggle" | "hold" | "auto_stop";
export type SilenceSensitivity = "short" | "medium" | "long";
export type TranscriptionModel = "auto" | "groq-whisper-large-v3-turbo" | "groq-whisper-large-v3" | "openai-whisper-1";
export type PipelineStrategy = "s1" | "s2" | "s3" | "s4" | "s5" | "s6" | "s7" | "s8";

export interface DesktopSettings {
  backendUrl: string;
  authToken: string;
  mode: DictationMode;
  inputLanguage: InputLanguageCode;
  uiLanguage: UiLanguage;
  outputLanguage: string;
  pasteBehavior: PasteBehavior;
  autoCopy: boolean;
  storeHistory: boolean;
  hotkey: string;
  hotkeyBehavior: HotkeyBehavior;
  silenceSensitivity: SilenceSensitivity;
  transcriptionModel: TranscriptionModel;
  streamingTranscription: boolean;
  voiceCommandsEnabled: boolean;
  quietModeEnabled: boolean;
  showAdvancedSmartTransforms: boolean;
  voicePipelineV2Enabled: boolean;
  voicePipelineV2Strategy: Record<InputLanguageCode, PipelineStrategy>;
}

export const modeValues: readonly DictationMode[] = ["clean", "transcribe_only", "translate"];
export const pasteBehaviorValues: readonly PasteBehavior[] = ["preview", "direct", "clipboard"];
export const hotkeyBehaviorValues: readonly HotkeyBehavior[] = ["toggle", "hold", "auto_stop"];
export const silenceSensitivityValues: readonly SilenceSensitivity[] = ["short", "medium", "long"];
export const transcriptionModelValues: readonly TranscriptionModel[] = [
  "auto",
  "groq-whisper-large-v3-turbo",
  "groq-whisper-large-v3",
  "openai-whisper-1",
];
const strategyValues: readonly PipelineStrategy[] = ["s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"];

/** Milliseconds of silence before an auto-stop. */
export const silenceSensitivityMs: Readonly<Record<SilenceSensitivity, number>> = { short: 800, medium: 1800, long: 3000 };

const builtInBackendUrl = "https://api.murvo.app";
/** The product backend; a build setting (it must match the backend host of the page's security policy). */
export const defaultBackendUrl: string =
  (typeof import.meta.env?.VITE_MURVO_BACKEND_URL === "string" && import.meta.env.VITE_MURVO_BACKEND_URL.trim()) ||
  builtInBackendUrl;

function defaultStrategy(): Record<InputLanguageCode, PipelineStrategy> {
  return Object.fromEntries(inputLanguageCodes.map((code) => [code, "s3"])) as Record<InputLanguageCode, PipelineStrategy>;
}

export const defaultSettings: Readonly<DesktopSettings> = Object.freeze({
  backendUrl: defaultBackendUrl,
  authToken: "",
  mode: "clean",
  inputLanguage: "auto",
  uiLanguage: "auto",
  outputLanguage: "English",
  pasteBehavior: "direct",
  autoCopy: true,
  storeHistory: false,
  hotkey: defaultHotkey,
  hotkeyBehavior: "toggle",
  silenceSensitivity: "medium",
  transcriptionModel: "auto",
  streamingTranscription: false,
  voiceCommandsEnabled: true,
  quietModeEnabled: false,
  showAdvancedSmartTransforms: false,
  voicePipelineV2Enabled: false,
  voicePipelineV2Strategy: Object.freeze(defaultStrategy()),
} satisfies DesktopSettings) as Readonly<DesktopSettings>;

/** A fresh, mutable copy of the defaults. */
export function defaultSettingsRecord(): DesktopSettings {
  return { ...defaultSettings, voicePipelineV2Strategy: defaultStrategy() };
}

/** The fields whose change triggers a save. */
export const persistedSettingsKeys = [
  "backendUrl",
  "mode",
  "inputLanguage",
  "uiLanguage",
  "outputLanguage",
  "pasteBehavior",
  "autoCopy",
  "storeHistory",
  "hotkey",
  "hotkeyBehavior",
  "silenceSensitivity",
  "transcriptionModel",
  "streamingTranscription",
  "voiceCommandsEnabled",
  "quietModeEnabled",
  "showAdvancedSmartTransforms",
] as const satisfies readonly (keyof DesktopSettings)[];
export type PersistedSettingsKey = (typeof persistedSettingsKeys)[number];
export type PersistedSettings = Pick<DesktopSettings, PersistedSettingsKey>;


export function requireNonEmptyText(value: unknown, field: string): string {
  if (typeof value !== "string") throw new Error(`${field} must be a string`);
  const trimmed = value.trim();
  if (trimmed === "") throw new Error(`${field} must be non-empty`);
  return trimmed;
}

function oneOf<T extends string>(value: unknown, allowed: readonly T[]): value is T {
  return typeof value === "string" && (allowed as readonly string[]).includes(value);
}

const orDefault = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T =>
  oneOf(value, allowed) ? value : fallback;

const boolOr = (value: unknown, fallback: boolean): boolean => (typeof value === "boolean" ? value : fallback);

function strategyFrom(value: unknown): Record<InputLanguageCode, PipelineStrategy> {
  const result = defaultStrategy();
  if (!isPlainObject(value)) return result;
  for (const code of inputLanguageCodes) {
    const v = value[code];
    if (oneOf(v, strategyValues)) result[code] = v;
  }
  return result;
}

/** Validates a partial record over the defaults; throws with the text of the first failure. */
export function validateSettings(partial: unknown): DesktopSettings {
  const s: Record<string, unknown> = { ...defaultSettings, ...(isPlainObject(partial) ? partial : {}) };
  if (!oneOf(s.mode, modeValues)) throw new Error(`mode must be one of: ${modeValues.join(", ")}`);
  if (!oneOf(s.pasteBehavior, pasteBehaviorValues))
    throw new Error(`pasteBehavior must be one of: ${pasteBehaviorValues.join(", ")}`);

  const backendUrl = requireNonEmptyText(s.backendUrl, "backendUrl");
  const authToken = typeof s.authToken === "string" ? s.authToken.trim() : "";
  const inputLanguage = requireNonEmptyText(s.inputLanguage, "inputLanguage").toLowerCase();
  if (!oneOf(inputLanguage, inputLanguageCodes))
    throw new Error(`inputLanguage must be one of: ${inputLanguageCodes.join(", ")}`);
  const uiLanguage = requireNonEmptyText(s.uiLanguage, "uiLanguage").toLowerCase();
  if (!oneOf(uiLanguage, uiLanguageCodes)) throw new Error(`uiLanguage must be one of: ${uiLanguageCodes.join(", ")}`);
  const outputLanguage = requireNonEmptyText(s.outputLanguage, "outputLanguage");
  const hotkeyText = requireNonEmptyText(s.hotkey, "hotkey");
  const hotkey = toNormalizedAccelerator(hotkeyText);
  if (hotkey === null) throw new Error(`hotkey is not a valid accelerator: "${hotkeyText}"`);

  const d = defaultSettings;
  return {
    backendUrl,
    authToken,
    mode: s.mode,
    inputLanguage,
    uiLanguage,
    outputLanguage,
    pasteBehavior: s.pasteBehavior,
    autoCopy: boolOr(s.autoCopy, d.autoCopy),
    storeHistory: boolOr(s.storeHistory, d.storeHistory),
    hotkey,
    hotkeyBehavior: orDefault(s.hotkeyBehavior, hotkeyBehaviorValues, d.hotkeyBehavior),
    silenceSensitivity: orDefault(s.silenceSensitivity, silenceSensitivityValues, d.silenceSensitivity),
    transcriptionModel: orDefault(s.transcriptionModel, transcriptionModelValues, d.transcriptionModel),
    streamingTranscription: boolOr(s.streamingTranscription, d.streamingTranscription),
    voiceCommandsEnabled: boolOr(s.voiceCommandsEnabled, d.voiceCommandsEnabled),
    quietModeEnabled: boolOr(s.quietModeEnabled, d.quietModeEnabled),
    showAdvancedSmartTransforms: boolOr(s.showAdvancedSmartTransforms, d.showAdvancedSmartTransforms),
    voicePipelineV2Enabled: boolOr(s.voicePipelineV2Enabled, d.voicePipelineV2Enabled),
    voicePipelineV2Strategy: strategyFrom(s.voicePipelineV2Strategy),
  };
}

/** Reads a stored record; anything wrong with it gives the complete defaults. */
export function parseStoredSettings(text: string | null | undefined): DesktopSettings {
  if (!text) return defaultSettingsRecord();
  try {
    const parsed: unknown = JSON.parse(text);
    return validateSettings(isPlainObject(parsed) ? { ...parsed, authToken: "" } : {});
  } catch {
    return defaultSettingsRecord();
  }
}

export function loadSettings(storage: StorageLike | null | undefined): DesktopSettings {
  if (!storage) return defaultSettingsRecord();
  try {
    return parseStoredSettings(storage.getItem(storageKeys.settings));
  } catch {
    return defaultSettingsRecord();
  }
}

function writeRecord(storage: StorageLike, record: DesktopSettings): boolean {
  try {
    storage.setItem(storageKeys.settings, JSON.stringify({ ...record, authToken: "" }));
    return true;
  } catch {
    return false;
  }
}

/** Validates and writes; an invalid record writes nothing and gives the defaults back. */
export function saveSettings(storage: StorageLike | null | undefined, record: unknown): DesktopSettings {
  let validated: DesktopSettings;
  try {
    validated = validateSettings(record);
  } catch {
    return defaultSettingsRecord();
  }
  if (storage) writeRecord(storage, validated);
  return validated;
}

export interface PersistResult {
  /** The record as it now stands in storage (or would, without storage). */
  record: DesktopSettings;
  /** Whether the record reached storage. */
  written: boolean;
  /** Fields whose given value was invalid and so kept their previously stored value. */
  unsaved: PersistedSettingsKey[];
}

/**
 * Saves the 16 persisted values over the defaults. One invalid field does not block the others:
 * it keeps its previously stored value and is reported in `unsaved`, so the caller never shows
 * "Saved" for a value that was not written.
 */
export function persistSettings(storage: StorageLike | null | undefined, values: Partial<PersistedSettings>): PersistResult {
  const candidate: Record<string, unknown> = { ...defaultSettingsRecord() };
  for (const key of persistedSettingsKeys) if (key in values) candidate[key] = values[key];
  const unsaved: PersistedSettingsKey[] = [];
  let record: DesktopSettings;
  try {
    record = validateSettings(candidate);
  } catch {
    const previous = loadSettings(storage);
    for (const key of persistedSettingsKeys) {
      try {
        validateSettings({ [key]: candidate[key] });
      } catch {
        unsaved.push(key);
        candidate[key] = previous[key];
      }
    }
    try {
      record = validateSettings(candidate);
    } catch {
      // cannot happen: every field is now valid on its own and the fields do not depend on each other
      return { record: previous, written: false, unsaved: [...persistedSettingsKeys] };
    }
  }
  record = { ...record, authToken: "" };
  const written = storage ? writeRecord(storage, record) : false;
  return { record, written, unsaved };
}
