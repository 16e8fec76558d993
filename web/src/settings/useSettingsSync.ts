// The main window's settings sync: one scheduler per backend URL, loads after sign-in, pushes
// on change, flushes when the window is hidden or goes away, and the sync error line.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { FetchLike, TimerPair } from "../runtime/platform";
import type { AccountRequestGuard } from "../backend/requestGuards";
import { createSettingsSyncClient, type SettingsSyncClient, type SyncedSettings } from "./settingsSyncClient";
import { createSettingsSyncScheduler, syncSignature, type SettingsSyncScheduler } from "./settingsSyncScheduler";
import type { StorageLike } from "../runtime/storage";
import { storageKeys } from "./storageKeys";

export const SYNC_SAVE_FAILED_TEXT = "Couldn't sync your settings — they're saved on this device.";
export const SYNC_LOAD_FAILED_TEXT = "Couldn't load your synced settings — showing the ones saved on this device.";

export interface SettingsSyncDeps {
  backendUrl: string;
  fetchImpl?: FetchLike;
  timers: TimerPair;
  storage: StorageLike | null;
  accountGuard: AccountRequestGuard;
  /** The session token as state (a change is handed to the scheduler) and its mirror. */
  sessionToken: string;
  getSessionToken: () => string;
  /** A session context exists. */
  sessionActive: boolean;
  /** The six values as they stand now. */
  synced: SyncedSettings;
  /** Takes the backend's values into the settings state. */
  applySyncedSettings: (settings: SyncedSettings) => void;
}

export interface SettingsSync {
  syncError: string | null;
  /** After sign-in, confirmation and restore. */
  loadSyncedSettings(token: string): void;
  /** Sign-out: the session ends, its results are ignored, the error line goes. */
  stop(): void;
}

function ackStore(storage: StorageLike | null) {
  return {
    load: (): string | null => {
      try {
        return storage?.getItem(storageKeys.settingsAcked) ?? null;
      } catch {
        return null;
      }
    },
    store: (signature: string) => {
      try {
        storage?.setItem(storageKeys.settingsAcked, signature);
      } catch {
        // the acknowledgement then lives in memory only
      }
    },
  };
}

export function useSettingsSync(deps: SettingsSyncDeps): SettingsSync {
  const { backendUrl, fetchImpl, timers, storage, accountGuard, sessionToken, sessionActive, synced } = deps;
  const [syncError, setSyncError] = useState<string | null>(null);
  const latest = useRef(deps);
  latest.current = deps;

  const client = useMemo<SettingsSyncClient | null>(() => {
    try {
      return createSettingsSyncClient({ backendUrl, fetchImpl, timers });
    } catch {
      return null; // a URL the rule refuses: loads fail, pushes fail
    }
  }, [backendUrl, fetchImpl, timers]);

  const scheduler = useMemo<SettingsSyncScheduler>(() => {
    const acks = ackStore(storage);
    return createSettingsSyncScheduler({
      putSettings: (token, settings) => (client ? client.updateSettings(token, settings) : Promise.reject(new Error("backendUrl is not usable"))),
      onSaveSuccess: () => setSyncError(null),
      onSaveFailure: () => setSyncError(SYNC_SAVE_FAILED_TEXT),
      loadAckedSignature: acks.load,
      storeAckedSignature: acks.store,
      setTimer: (fn, ms) => timers.setTimeout(fn, ms),
      clearTimer: (handle) => timers.clearTimeout(handle),
    });
  }, [client, storage, timers]);
  const schedulerRef = useRef(scheduler);
  schedulerRef.current = scheduler;

  // replaced or gone: the old scheduler stops; a pending push goes out when the page is left
  useEffect(() => {
    const flush = () => scheduler.flushPending();
    const onVisibility = () => {
      if (document.visibilityState === "hidden") scheduler.flushPending();
    };
    window.addEventListener("pagehide", flush);
    window.addEventListener("beforeunload", flush);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("pagehide", flush);
      window.removeEventListener("beforeunload", flush);
      document.removeEventListener("visibilitychange", onVisibility);
      scheduler.stop();
    };
  }, [scheduler]);

  // every change of the token or of the six values while a session is held
  const signature = syncSignature(synced);
  const syncedRef = useRef(synced);
  syncedRef.current = synced;
  useEffect(() => {
    if (!sessionActive) return;
    scheduler.settingsChanged(sessionToken, syncedRef.current);
  }, [sessionToken, scheduler, sessionActive, signature]);

  const loadSyncedSettings = useCallback(
    (token: string) => {
      const current = schedulerRef.current;
      const deps = latest.current;
      current.startSessionLoad(token, deps.synced);
      const id = accountGuard.start();
      setSyncError(null);
      const isCurrent = () => accountGuard.isCurrent(id, latest.current.getSessionToken(), token);
      const request = client ? client.getSettings(token) : Promise.reject(new Error("backendUrl is not usable"));
      request.then(
        (server) => {
          if (!isCurrent()) return;
          if (current.completeSessionLoad(token, server)) latest.current.applySyncedSettings(server);
        },
        () => {
          if (!isCurrent()) return;
          current.failSessionLoad(token);
          setSyncError(SYNC_LOAD_FAILED_TEXT);
        },
      );
    },
    [accountGuard, client],
  );

  const stop = useCallback(() => {
    schedulerRef.current.stop();
    setSyncError(null);
  }, []);

  return { syncError, loadSyncedSettings, stop };
}
