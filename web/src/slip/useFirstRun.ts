// Whether the first-run card was dismissed, with the older flag migrated once at start.
import { useCallback, useEffect, useState } from "react";
import { safeStorage } from "../runtime/runtime";
import type { StorageLike } from "../runtime/storage";
import { storageKeys } from "../settings/storageKeys";
import { firstRunStore } from "./slipModel";

export function useFirstRun(storage: StorageLike | null) {
  const [firstRunDismissed, setFirstRunDismissed] = useState(() => firstRunStore.load(storage));
  const dismissFirstRun = useCallback(() => {
    setFirstRunDismissed(true);
    firstRunStore.dismiss(storage);
  }, [storage]);
  useEffect(() => {
    if (safeStorage.get(storage, storageKeys.legacyFirstRunSeen) === "1") {
      dismissFirstRun();
      safeStorage.remove(storage, storageKeys.legacyFirstRunSeen);
    }
  }, [storage, dismissFirstRun]);
  return { firstRunDismissed, dismissFirstRun };
}
