import { describe, expect, it } from "vitest";
import { FakeAudioContext, fakeStream } from "./fakeAudio.testing";
import { FakeClock } from "./fakeClock.testing";
import { createSilenceDetector, silenceMsFor } from "./silenceDetector";

const amplitude = (db: number) => Math.pow(10, db / 20);

function setup(silenceMs?: number) {
  const clock = new FakeClock();
  const context = new FakeAudioContext();
  const fired: number[] = [];
  const detector = createSilenceDetector(fakeStream, () => fired.push(clock.time), {
    silenceMs,
    audioContextFactory: () => context,
    now: clock.now,
    timer: clock,
  });
  /** Runs polls up to `ms`; `levelAt` gives the dBFS (or null for digital silence) per poll time. */
  const run = (ms: number, levelAt: (t: number) => number | null) =>
    clock.advance(ms, (t) => {
      const db = levelAt(t);
      context.analysers[0].level = db === null ? 0 : amplitude(db);
    });
  return { clock, context, fired, detector, run };
}

describe("silenceDetector", () => {
  it("wires the stream to a 1024-frame analyser only, and reads 0 ms before start", () => {
    const { context, detector } = setup();
    expect(detector.msSinceLastVoice()).toBe(0);
    expect(detector.currentLevelDb()).toBe(Number.NEGATIVE_INFINITY);
    detector.start();
    expect(context.analysers[0].fftSize).toBe(1024);
    expect(context.sources[0].connected).toEqual([context.analysers[0]]);
    expect(context.analysers[0].connected).toEqual([]);
    expect(context.resumed).toBe(1);
  });

  it("with silence from the start fires on the poll at 2500 ms, once", () => {
    const { fired, detector, run } = setup(1800);
    detector.start();
    run(2400, () => null);
    expect(fired).toEqual([]);
    run(100, () => null);
    expect(fired).toEqual([2500]);
    run(5000, () => null);
    expect(fired).toEqual([2500]);
    expect(detector.hasFired()).toBe(true);
    expect(detector.sampleCount()).toBe(75);
    expect(detector.currentLevelDb()).toBe(-120);
    expect(detector.currentThresholdDb()).toBe(-45);
  });

  it.each([
    ["speech from the first moment", () => -10, -25],
    ["a quiet room at -70 dB", () => -70, -45],
    ["four polls at -40 and three at -30 give the median -40 + 6", (t: number) => (t % 200 === 100 ? -40 : -30), -34],
    ["a room at -45 dB gives -39", () => -45, -39],
  ])("calibration: %s", (_name, levelAt, threshold) => {
    const { detector, run } = setup();
    detector.start();
    run(700, levelAt); // seven calibration polls
    run(100, levelAt); // first poll after calibration sets the threshold
    expect(detector.currentThresholdDb()).toBeCloseTo(threshold, 4);
  });

  it("digital zeros through the calibration, then a quiet room: the floor is learned from the room, and the silence fires", () => {
    const { fired, detector, run } = setup(1800);
    detector.start();
    // the microphone's samples reach the detector's graph only after a second
    run(1000, (t) => (t < 1000 ? null : -47.5));
    run(4000, () => -47.5);
    expect(detector.currentThresholdDb()).toBeCloseTo(-41.5, 1);
    // calibrated from the poll at 1000 to the one at 1700, silent from there
    expect(fired).toEqual([3500]);
  });

  it("keeps a 700-ms calibration of four levels as -40, -30, -40, -30 -> -25", () => {
    const levels = [-40, -30, -40, -30];
    const { detector, run } = setup();
    detector.start();
    run(400, (t) => levels[t / 100 - 1]);
    run(300, () => null); // digital silence is not kept for calibration
    run(100, () => -30);
    expect(detector.currentThresholdDb()).toBeCloseTo(-25, 4);
  });

  it.each([
    ["a quiet room", -60],
    ["exact digital zeros (a muted source, a noise gate)", null],
  ])("voice above the threshold postpones the callback; %s after it fires", (_name, quiet) => {
    const { fired, detector, run } = setup(800);
    detector.start();
    run(2000, () => -20); // speaking; threshold clamps at -25
    expect(fired).toEqual([]);
    run(2000, () => quiet);
    // last voice at 2000; silence polls from 2100; fires when 800 ms have passed
    expect(fired).toEqual([2800]);
    expect(detector.msSinceLastVoice()).toBe(2000);
  });

  it("drifts the threshold toward the quiet level plus 6 but not below -45", () => {
    const { detector, run } = setup();
    detector.start();
    run(800, () => -30); // threshold -25 at 800 ms (-30+6 = -24 -> -25)
    run(100, () => -60);
    expect(detector.currentThresholdDb()).toBeCloseTo(0.98 * -25 + 0.02 * -54, 6);
    run(100000, () => -60);
    expect(detector.currentThresholdDb()).toBe(-45);
  });

  it("a throwing callback is swallowed and the detector keeps its state", () => {
    const clock = new FakeClock();
    const context = new FakeAudioContext();
    const detector = createSilenceDetector(
      fakeStream,
      () => {
        throw new Error("boom");
      },
      { silenceMs: 800, audioContextFactory: () => context, now: clock.now, timer: clock },
    );
    detector.start();
    expect(() => clock.advance(3000)).not.toThrow();
    expect(detector.hasFired()).toBe(true);
  });

  it("stop cancels polling, closes the context and keeps the last readings", () => {
    const { clock, context, detector, run } = setup();
    detector.start();
    run(1000, () => -30);
    detector.stop();
    expect(clock.pending()).toBe(0);
    expect(context.closed).toBe(1);
    expect(context.sources[0].disconnects).toBe(1);
    expect(detector.currentLevelDb()).toBeCloseTo(-30, 4);
    expect(detector.sampleCount()).toBe(10);
  });

  it("a graph that cannot be built throws from start and closes its context", () => {
    const context = new FakeAudioContext();
    context.failOn = "analyser";
    const detector = createSilenceDetector(fakeStream, () => {}, { audioContextFactory: () => context });
    expect(() => detector.start()).toThrow("no analyser");
    expect(context.closed).toBe(1);
  });

  it.each([
    ["short", 800],
    ["medium", 1800],
    ["long", 3000],
    ["fast", 1800],
  ])("sensitivity %s -> %i ms", (name, ms) => {
    expect(silenceMsFor(name)).toBe(ms);
  });
});
