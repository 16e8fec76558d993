// The main window's settings record: loaded once at the first render, one setter per persisted
// field, saved at start and after every change through usePersistSettingsOnChange.
import { useCallback, useMemo } from "react";
import { safeStorage } from "../runtime/runtime";
import { useOwnStore, useStore, type Store } from "../state/store";
import { loadSettings, persistedSettingsKeys, type PersistedSettings, type PersistedSettingsKey } from "./settings";
import type { StorageLike } from "../runtime/storage";
import { storageKeys } from "./storageKeys";
import { usePersistSettingsOnChange } from "./usePersistSettingsOnChange";

export type SettingsSetters = {
  [K in PersistedSettingsKey as `set${Capitalize<K>}`]: (value: PersistedSettings[K]) => void;
};

export type SettingsRecord = PersistedSettings &
  SettingsSetters & {
    /** The values as they stand now, for callbacks registered once. */
    get(): PersistedSettings;
    /** Several fields at once (synced settings arriving from the backend). */
    update(patch: Partial<PersistedSettings>): void;
    store: Store<PersistedSettings>;
    /** The setters alone, one object for the record's life. */
    setters: SettingsSetters;
    /** "Reset all settings": the record and the dictionary categories go, then the page reloads. */
    resetSettings(): void;
  };

const pickPersisted = (record: PersistedSettings): PersistedSettings =>
  Object.fromEntries(persistedSettingsKeys.map((key) => [key, record[key]])) as unknown as PersistedSettings;

function settersOver(store: Store<PersistedSettings>): SettingsSetters {
  const setters: Record<string, (value: unknown) => void> = {};
  for (const key of persistedSettingsKeys) {
    setters[`set${key[0].toUpperCase()}${key.slice(1)}`] = (value) => store.set({ [key]: value } as Partial<PersistedSettings>);
  }
  return setters as unknown as SettingsSetters;
}

export function useSettingsRecord(storage: StorageLike | null, reload: () => void = () => {}): SettingsRecord {
  const store = useOwnStore(() => pickPersisted(loadSettings(storage)));
  const values = useStore(store);
  usePersistSettingsOnChange(values, storage);
  const setters = useMemo(() => settersOver(store), [store]);
  const resetSettings = useCallback(() => {
    safeStorage.remove(storage, storageKeys.settings);
    safeStorage.remove(storage, storageKeys.dictionaryCategories);
    reload();
  }, [storage, reload]);
  return useMemo(
    () => ({ ...values, ...setters, setters, get: store.get, update: store.set, store, resetSettings }),
    [values, setters, store, resetSettings],
  );
}
