// When the main window checks the backend's readiness next: every 30 s while the backend answers
// (not while a dictation records), and soon after a failed check, waiting twice as long after each
// failure in a row up to the 30 s. One lost request must not keep the gate shut for half a minute.
import type { TimerPair } from "../runtime/platform";
import type { ReadinessOutcome } from "./readiness";

export const READINESS_INTERVAL_MS = 30000;
export const READINESS_FIRST_RETRY_MS = 2000;

/** The wait before the next check after `failures` failed checks in a row. */
export function readinessDelay(failures: number): number {
  if (failures <= 0) return READINESS_INTERVAL_MS;
  return Math.min(READINESS_FIRST_RETRY_MS * 2 ** (failures - 1), READINESS_INTERVAL_MS);
}

export interface ReadinessSchedule {
  /** A check now; the timer for the next one follows its result. */
  checkNow(): Promise<void>;
  stop(): void;
}

export function createReadinessSchedule(deps: {
  timers: TimerPair;
  isRecording: () => boolean;
  check: () => Promise<ReadinessOutcome>;
}): ReadinessSchedule {
  let failures = 0;
  let timer: unknown = null;
  let stopped = false;

  const clear = () => {
    if (timer !== null) deps.timers.clearTimeout(timer);
    timer = null;
  };
  const arm = () => {
    clear();
    timer = deps.timers.setTimeout(() => {
      timer = null;
      // The periodic check waits out a dictation. A retry does not: it is one small request, and
      // the gate should be right again when this dictation ends.
      if (failures === 0 && deps.isRecording()) arm();
      else void checkNow();
    }, readinessDelay(failures));
  };

  async function checkNow() {
    if (stopped) return;
    clear();
    const outcome = await deps.check();
    // a newer check (or the next backend URL) schedules instead
    if (stopped || outcome === "superseded") return;
    failures = outcome === "failed" ? failures + 1 : 0;
    arm();
  }

  return {
    checkNow,
    stop() {
      stopped = true;
      clear();
    },
  };
}
