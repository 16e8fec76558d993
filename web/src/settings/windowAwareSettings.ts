// Settings of app suggestions and of the selected-text rewrite.
import { trimmedText } from "../runtime/trimmedText";
import { isPlainObject } from "../runtime/isPlainObject";
import { localStore } from "../runtime/runtime";
import type { StorageLike } from "../runtime/storage";
import { storageKeys } from "./storageKeys";

export interface AppRule {
  id: string;
  label: string;
  matchRegex: string;
  suggest: string[];
}

export interface WindowAwareSettings {
  enabled: boolean;
  selectionTransformEnabled: boolean;
  selectionTransformHotkey: string;
  userRules: AppRule[];
  /** Never stored. */
  dismissedThisSession: string[];
}

export const DEFAULT_WINDOW_AWARE_SETTINGS: Readonly<WindowAwareSettings> = Object.freeze({
  enabled: false,
  selectionTransformEnabled: false,
  selectionTransformHotkey: "",
  userRules: Object.freeze([]) as unknown as AppRule[],
  dismissedThisSession: Object.freeze([]) as unknown as string[],
});

export const SUGGESTED_HOTKEYS: readonly string[] = ["Ctrl+Shift+J", "Ctrl+Alt+T", "Super+Shift+T"];

export const WINDOW_AWARE_SETTINGS_CHANGED_EVENT = "murvo:window-aware-settings-changed";

const freshDefaults = (): WindowAwareSettings => ({
  enabled: false,
  selectionTransformEnabled: false,
  selectionTransformHotkey: "",
  userRules: [],
  dismissedThisSession: [],
});

function ruleFrom(value: unknown): AppRule | null {
  if (!isPlainObject(value)) return null;
  const id = trimmedText(value.id);
  const label = trimmedText(value.label);
  const matchRegex = trimmedText(value.matchRegex);
  if (id === null || label === null || matchRegex === null || !Array.isArray(value.suggest)) return null;
  const suggest = value.suggest.filter((entry): entry is string => typeof entry === "string");
  if (suggest.length === 0) return null;
  return { id, label, matchRegex, suggest };
}

export function readWindowAwareSettings(storage: StorageLike | null = localStore()): WindowAwareSettings {
  try {
    if (!storage) return freshDefaults();
    const text = storage.getItem(storageKeys.windowAwareSettings);
    if (!text) return freshDefaults();
    const value: unknown = JSON.parse(text);
    if (!isPlainObject(value)) return freshDefaults();
    return {
      enabled: value.enabled === true,
      selectionTransformEnabled: value.selectionTransformEnabled === true,
      selectionTransformHotkey: typeof value.selectionTransformHotkey === "string" ? value.selectionTransformHotkey.trim() : "",
      userRules: Array.isArray(value.userRules)
        ? value.userRules.map(ruleFrom).filter((rule): rule is AppRule => rule !== null)
        : [],
      dismissedThisSession: [],
    };
  } catch {
    return freshDefaults();
  }
}

/** Writes the record as given (checked on the next read) and announces the change on the window. */
export function writeWindowAwareSettings(
  record: WindowAwareSettings,
  storage: StorageLike | null = localStore(),
): WindowAwareSettings {
  if (!storage) return record;
  try {
    storage.setItem(
      storageKeys.windowAwareSettings,
      JSON.stringify({
        enabled: record.enabled === true,
        selectionTransformEnabled: record.selectionTransformEnabled === true,
        selectionTransformHotkey: record.selectionTransformHotkey ?? "",
        userRules: record.userRules ?? [],
      }),
    );
  } catch {
    // the change is still announced: listeners re-read and see what storage holds
  }
  try {
    window.dispatchEvent(new Event(WINDOW_AWARE_SETTINGS_CHANGED_EVENT));
  } catch {
    // nothing listens outside a window
  }
  return record;
}
