import type { TimeoutTimer } from "./captureTypes";

/**
 * Whether a capture has had a block with microphone samples (the engine renders digital zeros
 * until the microphone's first samples reach the graph), and who waits for it.
 */
export function createHeardSignal(timer: TimeoutTimer) {
  let heard = false;
  let waiters: Array<(heard: boolean) => void> = [];
  const answer = (value: boolean) => {
    const waiting = waiters;
    waiters = [];
    waiting.forEach((waiter) => waiter(value));
  };
  return {
    get heard() {
      return heard;
    },
    /**
     * Notes a block: heard once any of its samples is not zero, or at the first block where zeros
     * are the microphone's own (`zerosAreAudio`: a muted or gated source).
     */
    hear(samples: Float32Array, zerosAreAudio = false) {
      if (!heard && samples.length > 0 && (zerosAreAudio || samples.some((sample) => sample !== 0))) {
        heard = true;
        answer(true);
      }
    },
    /** The capture ended: whoever still waits hears false. */
    end() {
      answer(false);
    },
    /** True once heard; false after `limitMs`, or when the capture has ended (`ended`) or ends first. */
    wait(limitMs: number, ended: boolean): Promise<boolean> {
      if (heard) return Promise.resolve(true);
      if (ended) return Promise.resolve(false);
      return new Promise<boolean>((resolve) => {
        const done = (value: boolean) => {
          timer.clearTimeout(handle);
          waiters = waiters.filter((waiter) => waiter !== done);
          resolve(value);
        };
        const handle = timer.setTimeout(() => done(false), limitMs);
        waiters.push(done);
      });
    },
  };
}
