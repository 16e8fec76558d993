// The main window's update state: periodic and manual checks, the native hourly announcement,
// results ordered by the start of their checks, and the banner's dismissal for this session.
import { useCallback, useEffect, useRef, useState } from "react";
import { trimmedText } from "../runtime/trimmedText";
import type { Invoke, Listen } from "../shell/bridge";
import { useShellEvent } from "../shell/useShellEvent";
import { checkForUpdate, startUpdateChecks, updateStatusText, type CheckTimers, type UpdateCheckResult } from "./updateCheck";

export const UPDATE_AVAILABLE_EVENT = "murvo:update-available";

export interface UpdatesDeps {
  inShell: boolean;
  invoke: Invoke;
  listen: Listen;
  timers: CheckTimers;
  now: () => number;
}

export interface Updates {
  updateVersion: string | null;
  lastUpdateCheck: UpdateCheckResult | null;
  updateChecking: boolean;
  updateBannerDismissed: boolean;
  /** The About room's line. */
  updateStatus: string;
  applyUpdateResult: (result: UpdateCheckResult, startedAt?: number) => void;
  checkForUpdatesNow: () => Promise<void>;
  dismissUpdateBanner: () => void;
}

export function useUpdates(deps: UpdatesDeps): Updates {
  const [updateVersion, setUpdateVersion] = useState<string | null>(null);
  const [lastUpdateCheck, setLastUpdateCheck] = useState<UpdateCheckResult | null>(null);
  const [updateChecking, setUpdateChecking] = useState(false);
  const [updateBannerDismissed, setUpdateBannerDismissed] = useState(false);
  const lastStartedAt = useRef<number | null>(null);
  const checkingRef = useRef(false);
  const latest = useRef(deps);
  latest.current = deps;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const applyUpdateResult = useCallback((result: UpdateCheckResult, startedAt: number = latest.current.now()) => {
    // a slow older check never overwrites a newer result
    if (lastStartedAt.current !== null && startedAt < lastStartedAt.current) return;
    lastStartedAt.current = startedAt;
    setLastUpdateCheck(result);
    if (result.kind === "available") {
      setUpdateVersion(result.version);
      setUpdateBannerDismissed(false);
    } else if (result.kind === "no_update") {
      setUpdateVersion(null);
    }
  }, []);

  const checkForUpdatesNow = useCallback(async () => {
    if (checkingRef.current) return;
    const d = latest.current;
    checkingRef.current = true;
    setUpdateChecking(true);
    const startedAt = d.now();
    try {
      const result = await checkForUpdate(d.inShell ? d.invoke : null);
      if (alive.current) applyUpdateResult(result, startedAt);
    } finally {
      checkingRef.current = false;
      if (alive.current) setUpdateChecking(false);
    }
  }, [applyUpdateResult]);

  const { inShell } = deps;

  // 18. the periodic checks
  useEffect(() => {
    if (!inShell) return;
    const d = latest.current;
    return startUpdateChecks({ invoke: d.invoke, onResult: applyUpdateResult, timers: d.timers, now: d.now });
  }, [inShell, applyUpdateResult]);

  // 19. the native hourly check's announcement
  useShellEvent<unknown>(inShell ? deps.listen : null, UPDATE_AVAILABLE_EVENT, (payload) => {
    const version = trimmedText(payload);
    if (version !== null) applyUpdateResult({ kind: "available", version }, latest.current.now());
  });

  const dismissUpdateBanner = useCallback(() => setUpdateBannerDismissed(true), []);

  return {
    updateVersion,
    lastUpdateCheck,
    updateChecking,
    updateBannerDismissed,
    updateStatus: updateStatusText(updateChecking, lastUpdateCheck),
    applyUpdateResult,
    checkForUpdatesNow,
    dismissUpdateBanner,
  };
}
