import type { IntervalPair, TimerPair } from "../runtime/platform";

/**
 * Timers that run only when the test moves this clock, for code that takes its timers as a
 * dependency; everything else (requests, the test library's waits) keeps the real clock.
 */
export function manualClock() {
  let now = 0;
  let lastId = 0;
  const pending = new Map<number, { at: number; every: number | null; fn: () => void }>();
  const add = (fn: () => void, ms: number, every: number | null) => {
    lastId += 1;
    pending.set(lastId, { at: now + ms, every, fn });
    return lastId;
  };
  const remove = (handle: unknown) => void pending.delete(handle as number);
  const timers: TimerPair & IntervalPair = {
    setTimeout: (fn, ms) => add(fn, ms, null),
    clearTimeout: remove,
    setInterval: (fn, ms) => add(fn, ms, Math.max(ms, 1)),
    clearInterval: remove,
  };
  return {
    timers,
    /** Runs, in time order, every timer that falls due within `ms` from now. */
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        let next: [number, { at: number; every: number | null; fn: () => void }] | null = null;
        for (const entry of pending) if (entry[1].at <= end && (next === null || entry[1].at < next[1].at)) next = entry;
        if (next === null) break;
        const [id, timer] = next;
        now = timer.at;
        if (timer.every === null) pending.delete(id);
        else timer.at += timer.every;
        timer.fn();
      }
      now = end;
    },
  };
}
