// The elapsed time of the running recording, ticking every second until the stop is marked.
import { useEffect, useState } from "react";
import type { AppPlatform } from "../runtime/platform";
import { useStore } from "../state/store";
import type { DictationPhaseStore } from "./dictationPhase";

export const CLOCK_TICK_MS = 1000;

export function useRecordingClock(phaseStore: DictationPhaseStore, platform: Pick<AppPlatform, "now" | "timers">): number {
  const { phase } = useStore(phaseStore);
  const { now, timers } = platform;
  const [clockNow, setClockNow] = useState(now);
  const ticking = phase.kind === "recording";
  useEffect(() => {
    if (!ticking) return;
    setClockNow(now());
    const handle = timers.setInterval(() => setClockNow(now()), CLOCK_TICK_MS);
    return () => timers.clearInterval(handle);
  }, [ticking, now, timers]);
  if (phase.kind === "idle") return 0;
  const end = phase.kind === "processing" ? phase.stoppedAt : clockNow;
  return Number.isFinite(phase.startedAt) && Number.isFinite(end) ? Math.max(0, Math.floor(end - phase.startedAt)) : 0;
}
