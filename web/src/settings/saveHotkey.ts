// The hotkey change of the settings: a captured accelerator, validated, stored and then applied.
import { toNormalizedAccelerator } from "../hotkeys/accelerator";
import { persistSettings } from "./settings";
import type { StorageLike } from "../runtime/storage";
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
