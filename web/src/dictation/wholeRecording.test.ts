import { BufferSource, EncodedPacketSink, Input, WEBM } from "mediabunny";
import { describe, expect, it } from "vitest";
import { FakeAudioContext, FakePcmTap, fakeStream } from "./fakeAudio.testing";
import { FakeClock } from "./fakeClock.testing";
import { FAKE_PRE_SKIP, FakeWebCodecs, samplesOfFakePacket } from "./fakeWebCodecs.testing";
import { ENCODE_BATCH_SAMPLES, OPUS_WEBM_MIME_TYPE, createOpusEncoding } from "./opusEncoding";
import { createStreamingResampler, floatTo16BitPcm, resampleTo16k } from "./wavEncoding";
import { Pcm16Store, TAP_FLUSH_LIMIT_MS, createPcm16StorePool, createWholeRecording, recordsPcm } from "./wholeRecording";

/** A 440 Hz tone at the source rate with a little noise, so every tap counts. */
function tone(rate: number, samples: number) {
  let seed = 7;
  return Float32Array.from({ length: samples }, (_, i) => {
    seed = (seed * 16807) % 2147483647;
    return 0.6 * Math.sin((2 * Math.PI * 440 * i) / rate) + 0.01 * (seed / 2147483647 - 0.5);
  });
}

async function record(rate: number, input: Float32Array, blockSize: number, { lastBlockAfterStop = true } = {}) {
  const context = new FakeAudioContext(rate);
  const clock = new FakeClock();
  const recording = createWholeRecording(fakeStream, { audioContextFactory: () => context, timer: clock });
  expect(await recording.start()).toBe(true);
  const blocks: Float32Array[] = [];
  for (let at = 0; at < input.length; at += blockSize) blocks.push(input.subarray(at, Math.min(input.length, at + blockSize)));
  const owed = lastBlockAfterStop ? blocks.pop() : undefined;
  // the engine hands the same array every time
  const shared = new Float32Array(blockSize);
  const deliver = (b: Float32Array) => {
    const view = shared.subarray(0, b.length);
    view.set(b);
    context.processors[0].deliver(view);
    view.fill(9);
  };
  blocks.forEach(deliver);
  const finished = recording.finish();
  if (owed) deliver(owed);
  else clock.advance(1000);
  const bytes = new Uint8Array(await (await finished).arrayBuffer());
  return { bytes, context, type: (await finished).type };
}

const header = (bytes: Uint8Array) => {
  const view = new DataView(bytes.buffer);
  const text = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4));
  return {
    riff: text(0),
    riffSize: view.getUint32(4, true),
    wave: text(8),
    rate: view.getUint32(24, true),
    byteRate: view.getUint32(28, true),
    channels: view.getUint16(22, true),
    bits: view.getUint16(34, true),
    data: text(36),
    dataSize: view.getUint32(40, true),
  };
};
const samplesOf = (bytes: Uint8Array) => new Int16Array(bytes.slice(44).buffer);

describe("whole PCM recording", () => {
  it.each([
    // source rate, source samples, block size, expected 16 kHz samples
    [48000, 48000 * 2, 2048, 32000],
    [48000, 48000 + 7, 4096, 16002],
    [44100, 44100 * 2, 2048, 32000],
    [44100, 10001, 1024, 3628],
    [16000, 16000 + 1, 2048, 16001],
    [22050, 2205, 512, 1600],
  ])("%i Hz, %i samples in blocks of %i: the streamed WAV equals the whole-array conversion (%i samples)", async (rate, n, block, expected) => {
    const input = tone(rate, n);
    const { bytes, context, type } = await record(rate, input, block);
    const want = floatTo16BitPcm(resampleTo16k(input, rate));
    expect(want.length).toBe(expected);
    expect(type).toBe("audio/wav");
    expect(bytes.length).toBe(44 + 2 * expected);
    expect(header(bytes)).toEqual({
      riff: "RIFF",
      riffSize: 36 + 2 * expected,
      wave: "WAVE",
      rate: 16000,
      byteRate: 32000,
      channels: 1,
      bits: 16,
      data: "data",
      dataSize: 2 * expected,
    });
    expect(Array.from(samplesOf(bytes))).toEqual(Array.from(want));
    expect(context.closed).toBe(1);
  });

  it("a stop in the first 100 ms keeps the block the graph was filling", async () => {
    // 60 ms at 48 kHz arrive only after the stop press
    const input = tone(48000, 2880);
    const { bytes } = await record(48000, input, 4096);
    expect(header(bytes).dataSize).toBe(2 * 960);
    expect(Array.from(samplesOf(bytes))).toEqual(Array.from(floatTo16BitPcm(resampleTo16k(input, 48000))));
  });

  it("a stop before any block, with the graph silent afterwards, gives a header-only WAV after the bounded wait", async () => {
    const { bytes } = await record(48000, new Float32Array(0), 2048, { lastBlockAfterStop: false });
    expect(bytes.length).toBe(44);
    expect(header(bytes)).toMatchObject({ riffSize: 36, dataSize: 0 });
  });

  it("silence only is kept whole as zero samples (the single recording drops nothing)", async () => {
    const { bytes } = await record(48000, new Float32Array(48000 * 3), 2048);
    expect(header(bytes).dataSize).toBe(2 * 48000);
    expect(samplesOf(bytes).every((s) => s === 0)).toBe(true);
  });

  it.each([
    { hole: 1920, kept: 0, what: "a 40-ms underrun after the microphone is heard is dropped" },
    { hole: 128, kept: 0, what: "an underrun of one render quantum is dropped" },
    { hole: 127, kept: 127, what: "a shorter run of zeros is the signal's own and kept" },
    { hole: 48000 * 2.5, kept: 0, what: "2.5 s of a muted source is dropped, and the speech after it kept" },
  ])("$what", async ({ hole, kept }) => {
    const rate = 48000;
    const before = tone(rate, 4800);
    const after = tone(rate, 9600);
    const input = new Float32Array(before.length + hole + after.length);
    input.set(before);
    input.set(after, before.length + hole);
    const { bytes } = await record(rate, input, 1024);
    const expected = new Float32Array(before.length + kept + after.length);
    expected.set(before);
    expected.set(after, before.length + kept);
    expect(Array.from(samplesOf(bytes))).toEqual(Array.from(floatTo16BitPcm(resampleTo16k(expected, rate))));
  });

  it("where the source gives the sound server's samples as they came, no run of zeros is dropped, before or after the microphone is heard", async () => {
    const context = Object.assign(new FakeAudioContext(16000), { noUnderruns: true });
    const clock = new FakeClock();
    const recording = createWholeRecording(fakeStream, { audioContextFactory: () => context, timer: clock });
    await recording.start();
    const heard = recording.heard(2000);
    const gate = new Float32Array(1600);
    const word = tone(16000, 4800);
    const input = [gate, word, new Float32Array(16000 * 2), word.subarray(0, 100), new Float32Array(500)];
    input.forEach((block) => context.processors[0].deliver(block));
    expect(await heard).toBe(true);
    const finished = recording.finish();
    clock.advance(1000);
    const bytes = new Uint8Array(await (await finished).arrayBuffer());
    const all = new Float32Array(input.reduce((n, b) => n + b.length, 0));
    input.reduce((at, b) => (all.set(b, at), at + b.length), 0);
    expect(Array.from(samplesOf(bytes))).toEqual(Array.from(floatTo16BitPcm(all)));
  });

  it("where the source gives the sound server's samples, its first block is the microphone heard, zeros or not", async () => {
    for (const noUnderruns of [true, false]) {
      const context = Object.assign(new FakeAudioContext(16000), { noUnderruns });
      const clock = new FakeClock();
      const recording = createWholeRecording(fakeStream, { audioContextFactory: () => context, timer: clock });
      await recording.start();
      const heard = recording.heard(2000);
      context.processors[0].deliver(new Float32Array(640)); // a gated microphone, silent at the press
      await Promise.resolve();
      clock.advance(2000);
      expect(await heard).toBe(noUnderruns);
      recording.abort();
    }
  });

  it("recordings one after another hold their samples in one store; one at the same time gets its own", async () => {
    const stores = createPcm16StorePool();
    const first = stores.take();
    first.append(tone(16000, 1000));
    first.takeWav();
    stores.giveBack(first);
    const second = stores.take();
    expect(second).toBe(first);
    expect(stores.take()).not.toBe(first);
    const values = Float32Array.from({ length: 70000 }, (_, i) => ((i % 200) - 100) / 100);
    second.append(values);
    const bytes = new Uint8Array(await second.takeWav().arrayBuffer());
    expect(header(bytes)).toMatchObject({ dataSize: 2 * 70000 });
    expect(Array.from(samplesOf(bytes))).toEqual(Array.from(floatTo16BitPcm(values)));

    // a whole recording gives its store back once its file is made, whether WAV or encoded
    for (const encoded of [false, true]) {
      const pool = createPcm16StorePool();
      const held = pool.take();
      pool.giveBack(held);
      const codecs = new FakeWebCodecs();
      codecs.autoRelease = true;
      const context = new FakeAudioContext(16000);
      const recording = createWholeRecording(fakeStream, {
        audioContextFactory: () => context,
        timer: new FakeClock(),
        stores: pool,
        encoder: encoded ? createOpusEncoding({ codecs }).start() : null,
      });
      await recording.start();
      context.processors[0].deliver(tone(16000, 4000));
      const finished = recording.finish();
      context.processors[0].deliver(tone(16000, 100));
      expect((await finished).type).toBe(encoded ? OPUS_WEBM_MIME_TYPE : "audio/wav");
      expect(pool.take()).toBe(held);
      expect(held.length).toBe(0);
    }
  });

  it("an odd sample count across storage chunks: header sizes, and samples in order", async () => {
    const store = new Pcm16Store();
    const total = (1 << 16) * 2 + 3; // three chunks, the last holding three samples
    const values = Float32Array.from({ length: total }, (_, i) => ((i % 2000) - 1000) / 1000);
    store.append(values.subarray(0, 70001));
    store.append(values.subarray(70001));
    expect(store.length).toBe(total);
    const bytes = new Uint8Array(await store.takeWav().arrayBuffer());
    expect(bytes.length).toBe(44 + 2 * total);
    expect(header(bytes)).toMatchObject({ riffSize: 36 + 2 * total, dataSize: 2 * total });
    expect(Array.from(samplesOf(bytes))).toEqual(Array.from(floatTo16BitPcm(values)));
    expect(store.length).toBe(0);
  });

  it("with an audio-thread tap, the stop takes its partial block through a flush; no script processor", async () => {
    const context = new FakeAudioContext(48000);
    const input = tone(48000, 10000);
    const tap: FakePcmTap = new FakePcmTap(async () => tap.onblock?.(input.subarray(8192)));
    Object.assign(context, { createPcmTap: async () => tap });
    const recording = createWholeRecording(fakeStream, { audioContextFactory: () => context, timer: new FakeClock() });
    expect(await recording.start()).toBe(true);
    expect(context.processors).toEqual([]);
    expect(context.sources[0].connected).toEqual([tap.node]);
    tap.onblock!(input.subarray(0, 4096));
    tap.onblock!(input.subarray(4096, 8192));
    const bytes = new Uint8Array(await (await recording.finish()).arrayBuffer());
    expect(Array.from(samplesOf(bytes))).toEqual(Array.from(floatTo16BitPcm(resampleTo16k(input, 48000))));
    expect(tap.disconnects).toBe(1);
    expect(tap.onblock).toBeNull();
  });

  it("with the context's clock, the stop ends once the blocks rendered before it have arrived, without waiting for a flush", async () => {
    const input = tone(48000, 9600);
    const cases = [
      { name: "everything rendered is in", rendered: 6400, beforeStop: [3200, 6400], afterStop: [] },
      { name: "a block still on its way", rendered: 9600, beforeStop: [3200, 6400], afterStop: [9600] },
      { name: "blocks that end past the stop's frame", rendered: 5000, beforeStop: [3200], afterStop: [6400] },
    ];
    for (const c of cases) {
      const context = new FakeAudioContext(48000);
      const tap = new FakePcmTap();
      Object.assign(context, { createPcmTap: async () => tap, currentTime: c.rendered / 48000 });
      const recording = createWholeRecording(fakeStream, { audioContextFactory: () => context, timer: new FakeClock() });
      await recording.start();
      let from = 0;
      const deliver = (end: number) => {
        tap.onblock!(input.subarray(from, end), end);
        from = end;
      };
      c.beforeStop.forEach(deliver);
      let ended = false;
      const finished = recording.finish().then((blob) => ((ended = true), blob));
      await Promise.resolve();
      expect(ended, c.name).toBe(c.afterStop.length === 0);
      c.afterStop.forEach(deliver);
      const bytes = new Uint8Array(await (await finished).arrayBuffer());
      expect(Array.from(samplesOf(bytes)), c.name).toEqual(Array.from(floatTo16BitPcm(resampleTo16k(input.subarray(0, from), 48000))));
      expect(tap.flushes, c.name).toBe(c.afterStop.length === 0 ? 0 : 1);
    }
  });

  it("a tap that never answers the flush ends the stop at the bound with what it had", async () => {
    const context = new FakeAudioContext(48000);
    const input = tone(48000, 9600);
    const tap = new FakePcmTap();
    Object.assign(context, { createPcmTap: async () => tap });
    const clock = new FakeClock();
    const recording = createWholeRecording(fakeStream, { audioContextFactory: () => context, timer: clock });
    await recording.start();
    tap.onblock!(input);
    let ended = false;
    const finished = recording.finish().then((blob) => ((ended = true), blob));
    clock.advance(TAP_FLUSH_LIMIT_MS - 1);
    await Promise.resolve();
    expect(ended).toBe(false);
    clock.advance(1);
    const bytes = new Uint8Array(await (await finished).arrayBuffer());
    expect(samplesOf(bytes)).toHaveLength(3200);
  });

  it("a graph the engine refuses reports false and holds nothing open", async () => {
    const context = new FakeAudioContext(48000);
    context.failOn = "processor";
    const recording = createWholeRecording(fakeStream, { audioContextFactory: () => context });
    expect(await recording.start()).toBe(false);
    expect(context.closed).toBe(1);
    expect(context.sources[0].disconnects).toBe(1);
  });
});

describe("whole recording encoded as it arrives", () => {
  /** The samples a file made by the fake encoder holds, after its pre-skip. */
  async function samplesOfWebm(blob: Blob) {
    const input = new Input({ formats: [WEBM], source: new BufferSource(await blob.arrayBuffer()) });
    const samples: number[] = [];
    for await (const packet of new EncodedPacketSink((await input.getPrimaryAudioTrack())!).packets()) {
      samples.push(...samplesOfFakePacket(packet.data));
    }
    return samples.slice(FAKE_PRE_SKIP / 3);
  }
  const quantised = (samples: Float32Array) => Array.from(samples, (s) => Math.round(s * 32767) | 0);

  async function recordEncoded(rate: number, input: Float32Array, arrange: (codecs: FakeWebCodecs) => void = () => {}) {
    const codecs = new FakeWebCodecs();
    codecs.autoRelease = true;
    arrange(codecs);
    const clock = new FakeClock();
    const context = new FakeAudioContext(rate);
    const tap = new FakePcmTap();
    // the context has rendered everything by the stop; the last block is still on its way
    Object.assign(context, { createPcmTap: async () => tap, currentTime: input.length / rate });
    const encoder = createOpusEncoding({ codecs, timer: clock }).start();
    const recording = createWholeRecording(fakeStream, { audioContextFactory: () => context, timer: clock, encoder });
    expect(await recording.start()).toBe(true);
    let at = 0;
    const last = Math.max(0, input.length - 1024);
    for (; at < last; at += 1024) tap.onblock!(input.slice(at, Math.min(last, at + 1024)), Math.min(last, at + 1024));
    const encodedBeforeStop = codecs.last.calls.reduce((n, c) => n + c.frames, 0);
    const finished = recording.finish();
    tap.onblock!(input.slice(last), input.length);
    return { blob: await finished, codecs, encodedBeforeStop };
  }

  it.each([
    ["two seconds at 48 kHz", 48000, 96000],
    ["a stop in the first 100 ms, at 44.1 kHz", 44100, 2646],
    ["an 8-kHz context, whose last sample leaves the resampler only at the stop", 8000, 4000],
  ])("%s: the samples are encoded while recording, and the WebM holds every one, the block in flight at the stop included", async (_name, rate, n) => {
    const input = tone(rate, n);
    const { blob, encodedBeforeStop } = await recordEncoded(rate, input);
    expect(blob.type).toBe(OPUS_WEBM_MIME_TYPE);
    const want = quantised(resampleTo16k(input, rate));
    const got = await samplesOfWebm(blob);
    expect(got.slice(0, want.length)).toEqual(want);
    expect(got.slice(want.length).every((s) => s === 0)).toBe(true);
    // only the last batch and the block that came after the stop were left to encode then
    expect(want.length - encodedBeforeStop).toBeLessThan(ENCODE_BATCH_SAMPLES + Math.ceil((1024 * 16000) / rate) + 1);
  });

  it("an encoder that fails mid-recording leaves the WAV of every sample", async () => {
    const input = tone(48000, 48000);
    const { blob } = await recordEncoded(48000, input, (codecs) => {
      codecs.configure = (encoder) => {
        const encode = encoder.encode.bind(encoder);
        let calls = 0;
        encoder.encode = (data) => (++calls === 3 ? encoder.error(new Error("lost")) : encode(data));
      };
    });
    expect(blob.type).toBe("audio/wav");
    const bytes = new Uint8Array(await blob.arrayBuffer());
    expect(Array.from(samplesOf(bytes))).toEqual(Array.from(floatTo16BitPcm(resampleTo16k(input, 48000))));
  });
});

describe("streaming resampler", () => {
  it.each([48000, 44100, 32000, 16000, 8000])("at %i Hz, any block split gives the whole-array result", (rate) => {
    const input = tone(rate, 5000);
    const want = Array.from(resampleTo16k(input, rate));
    for (const split of [1, 3, 127, 4096]) {
      const resampler = createStreamingResampler(rate);
      const got: number[] = [];
      for (let at = 0; at < input.length; at += split) got.push(...resampler.push(input.subarray(at, at + split)));
      got.push(...resampler.flush());
      expect(got).toEqual(want);
    }
  });
});

describe("recordsPcm: the recorder that keeps whole recordings", () => {
  it.each([
    ["webm recorder (Chromium)", (t: string) => t === "audio/webm" || t === "audio/mp4", true, false],
    ["mp4-only recorder (WebKitGTK)", (t: string) => t === "audio/mp4", true, true],
    ["no recorder", undefined, true, true],
    ["a type test that throws", () => {
      throw new Error("x");
    }, true, true],
    ["mp4-only recorder without Web Audio", (t: string) => t === "audio/mp4", false, false],
  ] as const)("%s -> PCM %s", (_name, isTypeSupported, webAudio, pcm) => {
    expect(recordsPcm(isTypeSupported, webAudio)).toBe(pcm);
  });
});
