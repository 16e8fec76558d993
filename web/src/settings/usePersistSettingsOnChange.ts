import { useEffect, useRef } from "react";
import type { StorageLike } from "../runtime/storage";
import { persistSettings, persistedSettingsKeys, type PersistResult, type PersistedSettings } from "./settings";

/**
 * Saves the 16 persisted settings after the first render and after every render in which one of
 * them changed. `onSaved` hears what was written, so a field can say "Saved" only when it was.
 */
export function usePersistSettingsOnChange(
  values: PersistedSettings,
  storage: StorageLike | null,
  onSaved?: (result: PersistResult) => void,
): void {
  const onSavedRef = useRef(onSaved);
  onSavedRef.current = onSaved;
  const valuesRef = useRef(values);
  valuesRef.current = values;
  // the fields are texts and flags: one signature of them changes exactly when one of them does
  const signature = JSON.stringify(persistedSettingsKeys.map((key) => values[key]));
  useEffect(() => {
    const result = persistSettings(storage, valuesRef.current);
    onSavedRef.current?.(result);
  }, [storage, signature]);
}
