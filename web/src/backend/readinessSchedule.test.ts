import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ReadinessOutcome } from "./readiness";
import { createReadinessSchedule, readinessDelay } from "./readinessSchedule";

const timers = { setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimeout: (h: unknown) => clearTimeout(h as number) };

/** A schedule whose checks end with the given outcomes in turn ("answered" once they run out). */
function scheduled(outcomes: ReadinessOutcome[], isRecording: (at: number) => boolean = () => false) {
  const start = Date.now();
  const at: number[] = [];
  const schedule = createReadinessSchedule({
    timers,
    isRecording: () => isRecording(Date.now() - start),
    check: async () => {
      at.push(Date.now() - start);
      return outcomes.shift() ?? "answered";
    },
  });
  return { schedule, at };
}

describe("readinessSchedule", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("waits 2 s after a failure, twice as long after each further one, and never more than the 30-s period", () => {
    expect([0, 1, 2, 3, 4, 5, 6, 40].map(readinessDelay)).toEqual([30000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
  });

  it.each<[string, ReadinessOutcome[], (at: number) => boolean, number[]]>([
    ["failures in a row back off up to the period", ["failed", "failed", "failed", "failed", "failed", "failed", "failed"], () => false, [0, 2000, 6000, 14000, 30000, 60000, 90000]],
    ["an answer returns to the period and a later failure starts again at 2 s", ["failed", "failed", "answered", "failed", "failed"], () => false, [0, 2000, 6000, 36000, 38000, 42000]],
    ["a recording holds the period back to the first tick after it", ["answered", "answered", "answered"], (t) => t > 20000 && t < 70000, [0, 90000]],
    ["a recording does not hold back the retries", ["failed", "failed", "failed", "answered"], () => true, [0, 2000, 6000, 14000]],
    ["a superseded check leaves the timing to the check that won", ["failed", "superseded"], () => false, [0, 2000]],
  ])("%s", async (_name, outcomes, recording, expected) => {
    const { schedule, at } = scheduled(outcomes, recording);
    await schedule.checkNow();
    await vi.advanceTimersByTimeAsync(expected[expected.length - 1] + 29999);
    expect(at).toEqual(expected);
  });

  it("a check asked for now replaces the waiting retry, and its answer restores the period", async () => {
    const start = Date.now();
    const at: number[] = [];
    const outcomes: ReadinessOutcome[] = ["failed", "answered"];
    const schedule = createReadinessSchedule({
      timers,
      isRecording: () => false,
      check: () => {
        at.push(Date.now() - start);
        const outcome = outcomes.shift() ?? "answered";
        // the second check answers slowly, past the time the retry was due
        return at.length === 2 ? new Promise((resolve) => setTimeout(() => resolve(outcome), 1500)) : Promise.resolve(outcome);
      },
    });
    await schedule.checkNow();
    await vi.advanceTimersByTimeAsync(1000);
    void schedule.checkNow();
    await vi.advanceTimersByTimeAsync(31500);
    expect(at).toEqual([0, 1000, 32500]);
  });

  it("checks nothing more once stopped, also when the running check ends after the stop", async () => {
    let finish!: (outcome: ReadinessOutcome) => void;
    let checks = 0;
    const schedule = createReadinessSchedule({
      timers,
      isRecording: () => false,
      check: () => {
        checks += 1;
        return new Promise((resolve) => (finish = resolve));
      },
    });
    const running = schedule.checkNow();
    schedule.stop();
    finish("failed");
    await running;
    await schedule.checkNow();
    await vi.advanceTimersByTimeAsync(120000);
    expect(checks).toBe(1);
  });
});
