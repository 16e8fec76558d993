// The six settings that follow the account, and the two requests that read and write them.
// The backend names modes and output languages its own way; both directions map here.
import { isPlainObject } from "../runtime/isPlainObject";
import {
  bearerHeaders,
  limitedRequest,
  normalizeBackendUrl,
  readJsonOrThrow,
  type RequestLimits,
} from "../backend/http";
import type { FetchLike, TimerPair } from "../runtime/platform";
import { validateSettings, type DesktopSettings } from "./settings";

export type SyncedSettings = Pick<DesktopSettings, "mode" | "inputLanguage" | "outputLanguage" | "pasteBehavior" | "autoCopy" | "hotkey">;

/** A push that never answers must not hold "in flight" for good: it fails after this long. */
export const SETTINGS_REQUEST_TIMEOUT_MS = 30000;

const modeToWire: Readonly<Record<string, string>> = { transcribe_only: "exact_dictation", clean: "clean_writing" };
const modeFromWire: Readonly<Record<string, string>> = { exact_dictation: "transcribe_only", clean_writing: "clean" };
const languageCodes: Readonly<Record<string, string>> = {
  English: "en",
  French: "fr",
  Spanish: "es",
  German: "de",
  Hebrew: "he",
  Russian: "ru",
  Chinese: "zh",
  Japanese: "ja",
};
const languageNames: Readonly<Record<string, string>> = Object.fromEntries(Object.entries(languageCodes).map(([name, code]) => [code, name]));


const mapped = (table: Readonly<Record<string, string>>, value: unknown): unknown =>
  typeof value === "string" && Object.prototype.hasOwnProperty.call(table, value) ? table[value] : value;

/** The six synced values out of a fuller record. */
export function pickSynced(s: SyncedSettings): SyncedSettings {
  return {
    mode: s.mode,
    inputLanguage: s.inputLanguage,
    outputLanguage: s.outputLanguage,
    pasteBehavior: s.pasteBehavior,
    autoCopy: s.autoCopy,
    hotkey: s.hotkey,
  };
}

/** The backend's reply as settings of this interface; a missing or invalid value fails with the validator's text. */
export function fromWireSettings(body: unknown): SyncedSettings {
  if (!isPlainObject(body)) throw new Error("desktop settings response must be an object");
  const wire = body.settings;
  if (!isPlainObject(wire)) throw new Error("settings must be an object");
  // every key is given, also when absent, so a missing value is not filled from the defaults
  return pickSynced(
    validateSettings({
      mode: mapped(modeFromWire, wire.mode),
      inputLanguage: wire.input_language,
      outputLanguage: mapped(languageNames, wire.output_language),
      pasteBehavior: wire.paste_behavior,
      autoCopy: wire.auto_copy,
      hotkey: wire.hotkey,
    }),
  );
}

/** Exactly the six keys, validated and mapped for the backend. */
export function toWireSettings(settings: SyncedSettings): Record<string, unknown> {
  const v = validateSettings(pickSynced(settings));
  return {
    mode: mapped(modeToWire, v.mode),
    input_language: v.inputLanguage,
    output_language: mapped(languageCodes, v.outputLanguage),
    paste_behavior: v.pasteBehavior,
    auto_copy: v.autoCopy,
    hotkey: v.hotkey,
  };
}

export interface SettingsSyncClient {
  getSettings(token: string, limits?: RequestLimits): Promise<SyncedSettings>;
  updateSettings(token: string, settings: SyncedSettings, limits?: RequestLimits): Promise<SyncedSettings>;
}

export interface SettingsSyncClientOptions {
  backendUrl: string;
  fetchImpl?: FetchLike;
  timers?: TimerPair;
  timeoutMs?: number;
}

export function createSettingsSyncClient(options: SettingsSyncClientOptions): SettingsSyncClient {
  const base = normalizeBackendUrl(options.backendUrl);
  const fetchImpl: FetchLike = options.fetchImpl ?? ((input, init) => globalThis.fetch(input, init));
  const timeoutMs = options.timeoutMs ?? SETTINGS_REQUEST_TIMEOUT_MS;
  const url = `${base}/api/desktop/settings`;

  const send = (action: string, init: RequestInit, limits?: RequestLimits) =>
    limitedRequest(fetchImpl, url, init, { action, timeoutMs, signal: limits?.signal, timers: options.timers }, (response) =>
      readJsonOrThrow(response, action, fromWireSettings),
    );

  return {
    getSettings: (token, limits) => send("Desktop settings load", { method: "GET", headers: bearerHeaders(token) }, limits),
    updateSettings(token, settings, limits) {
      // a fault in the values fails the push before anything is sent
      const body = JSON.stringify(toWireSettings(settings));
      return send(
        "Desktop settings save",
        { method: "PUT", headers: { ...bearerHeaders(token), "Content-Type": "application/json" }, body },
        limits,
      );
    },
  };
}
