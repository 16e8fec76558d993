// When to push the synced settings, and whose values win when a session starts. Changes are
// debounced into one slot, one push is in flight at most, and the values the backend last
// acknowledged are remembered (also across restarts) so an offline change is never overwritten.
import type { SyncedSettings } from "./settingsSyncClient";

export const SETTINGS_PUSH_DELAY_MS = 800;

/** Two settings are the same when their signatures are equal. */
export function syncSignature(s: SyncedSettings): string {
  return JSON.stringify([s.mode, s.inputLanguage, s.outputLanguage, s.pasteBehavior, s.autoCopy, s.hotkey]);
}

export interface QueuedSettingsPush {
  generation: number;
  sessionToken: string;
  settings: SyncedSettings;
  signature: string;
}

export interface SettingsSyncSchedulerOptions {
  putSettings: (token: string, settings: SyncedSettings) => Promise<unknown>;
  onSaveSuccess?: () => void;
  onSaveFailure?: (error: unknown) => void;
  loadAckedSignature?: () => string | null;
  storeAckedSignature?: (signature: string) => void;
  delayMs?: number;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export interface SettingsSyncScheduler {
  startSessionLoad(token: string, localSettings: SyncedSettings): void;
  /** True when the caller shall apply the backend's settings. */
  completeSessionLoad(token: string, serverSettings: SyncedSettings): boolean;
  failSessionLoad(token: string): void;
  settingsChanged(token: string, settings: SyncedSettings): void;
  flushPending(): void;
  stop(): void;
}

const trimmed = (token: unknown) => (typeof token === "string" ? token.trim() : "");

export function createSettingsSyncScheduler(options: SettingsSyncSchedulerOptions): SettingsSyncScheduler {
  const delayMs = options.delayMs ?? SETTINGS_PUSH_DELAY_MS;
  const setTimer = options.setTimer ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  const clearTimer = options.clearTimer ?? ((h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>));

  let generation = 0;
  let sessionToken = "";
  let loaded = false;
  let acked = "";
  let deferred: QueuedSettingsPush | null = null;
  let queued: QueuedSettingsPush | null = null;
  let timer: unknown = null;
  // the push itself, not a flag: a push of an older session ending late must not clear a newer one's
  let inFlight: QueuedSettingsPush | null = null;

  const isCurrent = (gen: number, token: unknown) => gen === generation && sessionToken !== "" && sessionToken === trimmed(token);

  const cancelTimer = () => {
    if (timer !== null) clearTimer(timer);
    timer = null;
  };
  const armTimer = () => {
    cancelTimer();
    timer = setTimer(push, delayMs);
  };

  const readAcked = (): string => {
    try {
      return options.loadAckedSignature?.() ?? "";
    } catch {
      return "";
    }
  };
  const acknowledge = (signature: string) => {
    acked = signature;
    try {
      options.storeAckedSignature?.(signature);
    } catch {
      // the acknowledgement still holds in memory
    }
  };

  const pushOf = (settings: SyncedSettings): QueuedSettingsPush => ({
    generation,
    sessionToken,
    settings: { ...settings },
    signature: syncSignature(settings),
  });

  function enqueue(change: QueuedSettingsPush) {
    if (change.signature === acked) {
      queued = null;
      cancelTimer();
      return;
    }
    queued = change;
    cancelTimer();
    if (inFlight === null) armTimer();
  }

  function push() {
    cancelTimer();
    if (inFlight !== null || queued === null) return;
    const p = queued;
    queued = null;
    if (!isCurrent(p.generation, p.sessionToken)) return;
    inFlight = p;
    let settled: Promise<unknown>;
    try {
      settled = Promise.resolve(options.putSettings(p.sessionToken, p.settings));
    } catch (error) {
      settled = Promise.reject(error);
    }
    settled
      .then(
        () => {
          if (!isCurrent(p.generation, p.sessionToken)) return;
          acknowledge(p.signature);
          options.onSaveSuccess?.();
        },
        (error: unknown) => {
          // the failed change is not queued again: the next change or session start pushes
          if (isCurrent(p.generation, p.sessionToken)) options.onSaveFailure?.(error);
        },
      )
      .finally(() => {
        if (inFlight !== p) return;
        inFlight = null;
        if (queued !== null && queued.signature === acked) queued = null;
        if (queued !== null) armTimer();
      })
      .catch(() => {
        // a throwing callback must not leave an unhandled rejection behind
      });
  }

  function stop() {
    generation += 1;
    sessionToken = "";
    loaded = false;
    acked = "";
    deferred = null;
    queued = null;
    inFlight = null;
    cancelTimer();
  }

  return {
    startSessionLoad(token, localSettings) {
      const carried = queued ?? deferred;
      stop();
      sessionToken = trimmed(token);
      const stored = readAcked();
      const localSignature = syncSignature(localSettings);
      acked = stored !== "" ? stored : localSignature;
      if (carried) {
        deferred = { ...carried, generation, sessionToken };
      } else if (stored !== "" && stored !== localSignature) {
        // changed while no session was held
        deferred = pushOf(localSettings);
      }
    },
    completeSessionLoad(token, serverSettings) {
      if (!isCurrent(generation, token)) return false;
      acknowledge(syncSignature(serverSettings));
      loaded = true;
      if (deferred) {
        const change = deferred;
        deferred = null;
        enqueue(change);
        return false;
      }
      return true;
    },
    failSessionLoad(token) {
      if (!isCurrent(generation, token)) return;
      loaded = true;
      if (deferred) {
        const change = deferred;
        deferred = null;
        enqueue(change);
      }
    },
    settingsChanged(token, settings) {
      if (!isCurrent(generation, token)) return;
      const change = pushOf(settings);
      if (!loaded) {
        deferred = change.signature === acked ? null : change;
        return;
      }
      enqueue(change);
    },
    flushPending: push,
    stop,
  };
}
