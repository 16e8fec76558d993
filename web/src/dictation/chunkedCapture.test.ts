import { describe, expect, it } from "vitest";
import { CHUNK_DRAIN_LIMIT_MS, createChunkedCapture } from "./chunkedCapture";
import { FakeAudioContext, FakePcmTap, fakeStream } from "./fakeAudio.testing";
import { FakeClock } from "./fakeClock.testing";

function setup(options: { rate?: number; chunkMs?: number; windowMs?: number } = {}) {
  const context = new FakeAudioContext(options.rate ?? 48000);
  const chunks: { samples: number; rate: number; bytes: Uint8Array }[] = [];
  const errors: unknown[] = [];
  const capture = createChunkedCapture(
    fakeStream,
    {
      onChunk: (bytes, rate) =>
        chunks.push({ samples: new DataView(bytes.buffer).getUint32(40, true) / 2, rate, bytes }),
      onError: (e) => errors.push(e),
    },
    { chunkMs: options.chunkMs, windowMs: options.windowMs, audioContextFactory: () => context },
  );
  return { context, chunks, errors, capture };
}

/** Feed `seconds` of constant-level audio in 4096-frame blocks through one reused array. */
function feed(context: FakeAudioContext, seconds: number, value = 0.25) {
  const processor = context.processors[0];
  let remaining = Math.round(seconds * context.sampleRate);
  const block = new Float32Array(4096);
  while (remaining > 0) {
    const n = Math.min(4096, remaining);
    block.fill(value);
    processor.deliver(n === 4096 ? block : block.subarray(0, n));
    block.fill(99); // the engine reuses its block; the capture must have copied it
    remaining -= n;
  }
}

describe("chunkedCapture", () => {
  it("builds source -> 4096-frame processor -> output and resumes the context", () => {
    const { context, capture } = setup();
    expect(capture.start()).toBe(true);
    expect(context.processors[0].bufferSize).toBe(4096);
    expect(context.sources[0].connected).toEqual([context.processors[0]]);
    expect(context.processors[0].connected).toEqual([context.destination]);
    expect(context.resumed).toBe(1);
    expect(capture.start()).toBe(true);
    expect(context.processors).toHaveLength(1);
  });

  it.each([
    ["suspended", 1],
    ["running", 0],
  ])("a %s context is resumed %i time(s) at the start", (state, resumes) => {
    const { context, capture } = setup();
    context.state = state;
    capture.start();
    expect(context.resumed).toBe(resumes);
  });

  it("emits 3-s chunks of 48,000 samples at 16 kHz and flushes 1.5 s on stop", () => {
    const { context, chunks, capture } = setup();
    capture.start();
    feed(context, 4.5);
    expect(chunks.map((c) => c.samples)).toEqual([48000]);
    expect(chunks[0].bytes.length).toBe(96044);
    expect(chunks[0].rate).toBe(16000);
    const first = new DataView(chunks[0].bytes.buffer);
    expect(first.getInt16(44, true)).toBe(Math.trunc(0.25 * 32767));
    expect(first.getInt16(96042, true)).toBe(Math.trunc(0.25 * 32767));
    capture.stop();
    expect(chunks.map((c) => c.samples)).toEqual([48000, 24000]);
    expect(context.closed).toBe(1);
    expect(context.processors[0].onaudioprocess).toBeNull();
    expect(context.processors[0].disconnects).toBe(1);
    expect(context.sources[0].disconnects).toBe(1);
  });

  it("drops silent chunks, the stop flush included", () => {
    const { context, chunks, capture } = setup();
    capture.start();
    feed(context, 3, 0);
    feed(context, 1, 0.001); // -60 dBFS
    capture.stop();
    expect(chunks).toEqual([]);
  });

  it("ignores audio after stop and stops only once", () => {
    const { context, chunks, capture } = setup();
    capture.start();
    capture.stop();
    context.processors[0].deliver(new Float32Array(4096).fill(0.5));
    capture.stop();
    expect(chunks).toEqual([]);
    expect(context.closed).toBe(1);
  });

  it("emits the whole window so far after each chunk, then the newest 60 s", () => {
    const { context, chunks, capture } = setup({ rate: 16000, windowMs: 60000 });
    capture.start();
    feed(context, 9);
    expect(chunks.map((c) => c.samples)).toEqual([48000, 96000, 144000]);
    feed(context, 52); // 61 s in total
    expect(chunks.at(-1)!.samples).toBe(960000);
    expect(chunks).toHaveLength(20);
  });

  it("a full window keeps only the newest samples once full", () => {
    const { context, chunks, capture } = setup({ rate: 16000, chunkMs: 1000, windowMs: 2000 });
    capture.start();
    feed(context, 1, 0.1);
    feed(context, 1, 0.2);
    feed(context, 1, 0.3);
    const last = new DataView(chunks.at(-1)!.bytes.buffer);
    expect(last.getUint32(40, true)).toBe(64000);
    expect(last.getInt16(44, true)).toBe(Math.trunc(Math.fround(0.2) * 32767));
    expect(last.getInt16(44 + 2 * 15999, true)).toBe(Math.trunc(Math.fround(0.2) * 32767));
    expect(last.getInt16(44 + 2 * 16000, true)).toBe(Math.trunc(Math.fround(0.3) * 32767));
  });

  it("resamples a context slower than 16 kHz up to 16 kHz", () => {
    const { context, chunks, capture } = setup({ rate: 8000 });
    capture.start();
    feed(context, 3);
    expect(chunks.map((c) => c.samples)).toEqual([48000]);
  });

  it.each(["source", "processor"] as const)("reports a graph failure (%s) and returns false", (failOn) => {
    const { context, errors, capture } = setup();
    context.failOn = failOn;
    expect(capture.start()).toBe(false);
    expect(errors).toHaveLength(1);
    expect(context.closed).toBe(1);
  });

  it("reports a context factory failure and swallows a throwing handler", () => {
    const capture = createChunkedCapture(
      fakeStream,
      {
        onChunk: () => {},
        onError: () => {
          throw new Error("handler");
        },
      },
      {
        audioContextFactory: () => {
          throw new Error("no audio");
        },
      },
    );
    expect(capture.start()).toBe(false);
  });

  describe("on an audio-thread tap", () => {
    function tapped(options: { rendered?: number; flush?: "answers" | "never" } = {}) {
      const context = new FakeAudioContext(48000);
      const clock = new FakeClock();
      let end = 0;
      // the partial block the audio thread still held
      const tap = new FakePcmTap(options.flush === "answers" ? () => Promise.resolve(deliver(4800)) : undefined);
      const deliver = (n: number, value = 0.25) => {
        end += n;
        tap.onblock!(new Float32Array(n).fill(value), end);
      };
      Object.assign(context, { createPcmTap: async () => tap });
      if (options.rendered !== undefined) Object.assign(context, { currentTime: options.rendered / 48000 });
      const chunks: number[] = [];
      const capture = createChunkedCapture(
        fakeStream,
        { onChunk: (bytes) => chunks.push(new DataView(bytes.buffer).getUint32(40, true) / 2) },
        { audioContextFactory: () => context, timer: clock },
      );
      return { context, clock, tap, deliver, chunks, capture };
    }

    it("is heard at the first block that is not digital zeros; a stop answers a waiting start", async () => {
      const t = tapped();
      expect(await t.capture.startTapped()).toBe(true);
      expect(t.context.processors).toEqual([]);
      const heard = t.capture.heard(2000);
      t.deliver(4800, 0);
      t.clock.advance(1999);
      t.deliver(4800);
      expect(await heard).toBe(true);

      const quiet = tapped();
      await quiet.capture.startTapped();
      const never = quiet.capture.heard(2000);
      quiet.clock.advance(2000);
      expect(await never).toBe(false);
      const stopped = quiet.capture.heard(2000);
      quiet.capture.stop();
      expect(await stopped).toBe(false);
    });

    it.each([
      ["the clock's frames are in", { rendered: 9600 }, [], 0, 9600],
      ["a block on its way", { rendered: 14400 }, [4800], 1, 14400],
      ["no clock: the flush brings the partial block", { flush: "answers" as const }, [], 1, 14400],
      ["a flush that never answers ends at the bound", { flush: "never" as const }, [], 1, 9600],
    ])("finish: %s", async (_name, options, afterStop, flushes, samples) => {
      const t = tapped(options);
      await t.capture.startTapped();
      t.deliver(9600);
      const finished = t.capture.finish();
      afterStop.forEach((n) => t.deliver(n));
      t.clock.advance(CHUNK_DRAIN_LIMIT_MS);
      await finished;
      expect(t.tap.flushes).toBe(flushes);
      // the last, shorter chunk at 16 kHz
      expect(t.chunks).toEqual([samples / 3]);
    });
  });

});
