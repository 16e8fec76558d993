// Backend readiness for the main window: checked at start and for every backend URL, then every
// 30 s unless a dictation is recording, and soon again after a failed check (readinessSchedule);
// late answers of a superseded check are dropped.
import { useCallback, useEffect, useMemo, useRef } from "react";
import { useOwnStore, useStore } from "../state/store";
import type { FetchLike, TimerPair } from "../runtime/platform";
import {
  backendReachable,
  backendReadiness,
  createReadinessChecker,
  createReadinessClient,
  type ReadinessClient,
  type ReadinessResponse,
} from "./readiness";
import { createReadinessSchedule, type ReadinessSchedule } from "./readinessSchedule";
import { createReadinessRequestGuard } from "./requestGuards";

export { READINESS_INTERVAL_MS } from "./readinessSchedule";

export interface ReadinessDeps {
  backendUrl: string;
  getBackendUrl: () => string;
  fetchImpl: FetchLike;
  timers: TimerPair;
  isRecording: () => boolean;
}

export function useReadiness({ backendUrl, getBackendUrl, fetchImpl, timers, isRecording }: ReadinessDeps) {
  const store = useOwnStore<{ report: ReadinessResponse | null; failed: boolean }>(() => ({ report: null, failed: false }));
  const { report, failed } = useStore(store);
  const guard = useMemo(() => createReadinessRequestGuard(), []);

  // a URL the rule refuses gives no client
  const client = useMemo<ReadinessClient | null>(() => {
    try {
      return createReadinessClient({ backendUrl, fetchImpl, timers });
    } catch {
      return null;
    }
  }, [backendUrl, fetchImpl, timers]);
  const clientRef = useRef(client);
  useEffect(() => {
    clientRef.current = client;
  }, [client]);

  const checker = useMemo(
    () =>
      createReadinessChecker({
        guard,
        getClient: () => clientRef.current,
        getBackendUrl,
        setReadinessFailed: (value) => store.set({ failed: value }),
        setReadinessReport: (value) => store.set({ report: value }),
      }),
    [guard, getBackendUrl, store],
  );

  // backend changed (also at start): the first readiness check, on a schedule of its own, so that
  // the retries after failures for the old URL do not carry over
  const schedule = useRef<ReadinessSchedule | null>(null);
  useEffect(() => {
    guard.invalidate();
    store.set({ report: null, failed: false });
    const current = createReadinessSchedule({ timers, isRecording, check: checker.check });
    schedule.current = current;
    void current.checkNow();
    return () => {
      current.stop();
      checker.cancel();
    };
  }, [client, guard, checker, store, timers, isRecording]);
  const check = useCallback(() => schedule.current?.checkNow() ?? Promise.resolve(), []);

  return useMemo(
    () => ({
      report,
      failed,
      backendReady: backendReadiness(report, failed),
      backendReachable: backendReachable(report, failed),
      check,
    }),
    [report, failed, check],
  );
}

export type Readiness = ReturnType<typeof useReadiness>;
