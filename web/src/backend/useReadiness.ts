// Backend readiness for the main window: checked at start and for every backend URL, then every
// 30 s unless a dictation is recording; late answers of a superseded check are dropped.
import { useEffect, useMemo, useRef } from "react";
import { useOwnStore, useStore } from "../state/store";
import type { FetchLike, IntervalPair, TimerPair } from "../runtime/platform";
import {
  backendReachable,
  backendReadiness,
  createReadinessChecker,
  createReadinessClient,
  type ReadinessClient,
  type ReadinessResponse,
} from "./readiness";
import { createReadinessRequestGuard } from "./requestGuards";

export const READINESS_INTERVAL_MS = 30000;

export interface ReadinessDeps {
  backendUrl: string;
  getBackendUrl: () => string;
  fetchImpl: FetchLike;
  timers: TimerPair & IntervalPair;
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

  // backend changed (also at start): the first readiness check
  useEffect(() => {
    guard.invalidate();
    store.set({ report: null, failed: false });
    void checker.check();
    return () => checker.cancel();
  }, [client, guard, checker, store]);

  // every 30 s, not while recording
  useEffect(() => {
    const handle = timers.setInterval(() => {
      if (!isRecording()) void checker.check();
    }, READINESS_INTERVAL_MS);
    return () => timers.clearInterval(handle);
  }, [checker, timers, isRecording]);

  return useMemo(
    () => ({
      report,
      failed,
      backendReady: backendReadiness(report, failed),
      backendReachable: backendReachable(report, failed),
      check: checker.check,
    }),
    [report, failed, checker],
  );
}

export type Readiness = ReturnType<typeof useReadiness>;
