import { BufferSource, EncodedPacketSink, Input, WEBM } from "mediabunny";
import { describe, expect, it } from "vitest";
import { FakeClock } from "./fakeClock.testing";
import { FAKE_PRE_SKIP, FakeWebCodecs, samplesOfFakePacket, type FakeAudioEncoder } from "./fakeWebCodecs.testing";
import {
  ENCODE_BATCH_SAMPLES,
  ENCODER_STALL_LIMIT_MS,
  OPUS_WEBM_MIME_TYPE,
  createOpusEncoding,
  opusPacketSamples,
} from "./opusEncoding";
import type { CreateOpusMuxer, RecordingEncoder } from "./captureTypes";

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

/** A 16 kHz tone with a little noise, so every sample counts. */
function tone(samples: number, from = 0) {
  let seed = 11 + from;
  return Float32Array.from({ length: samples }, (_, i) => {
    seed = (seed * 16807) % 2147483647;
    return 0.5 * Math.sin((2 * Math.PI * 1000 * (from + i)) / 16000) + 0.01 * (seed / 2147483647 - 0.5);
  });
}
const quantised = (samples: Float32Array) => Array.from(samples, (s) => Math.round(s * 32767) | 0);

/** The file read back by a demuxer: its track, packet times and the samples after the pre-skip. */
async function readWebm(blob: Blob) {
  const input = new Input({ formats: [WEBM], source: new BufferSource(await blob.arrayBuffer()) });
  const track = await input.getPrimaryAudioTrack();
  if (!track) throw new Error("no audio track");
  const config = await track.getDecoderConfig();
  const head = new Uint8Array(config!.description as ArrayBuffer);
  const preSkip = head[10] | (head[11] << 8);
  const inputRate = new DataView(head.buffer).getUint32(12, true);
  const times: number[] = [];
  const durations: number[] = [];
  const samples: number[] = [];
  for await (const packet of new EncodedPacketSink(track).packets()) {
    times.push(Math.round(packet.timestamp * 1e6));
    durations.push(Math.round(packet.duration * 1e6));
    samples.push(...samplesOfFakePacket(packet.data));
  }
  return { codec: track.codec, rate: track.sampleRate, channels: track.numberOfChannels, preSkip, inputRate, times, durations, samples: samples.slice(preSkip / 3) };
}

/** The file holds exactly the input, then less than a frame and the look-ahead of silence. */
async function expectWhole(blob: Blob | null, input: Float32Array) {
  expect(blob).not.toBeNull();
  expect(blob!.type).toBe(OPUS_WEBM_MIME_TYPE);
  const file = await readWebm(blob!);
  // Opus decodes at 48 kHz whatever it was fed; the header keeps the input rate
  expect(file).toMatchObject({ codec: "opus", rate: 48000, channels: 1, preSkip: FAKE_PRE_SKIP, inputRate: 16000 });
  expect(file.times).toEqual(file.times.map((_, i) => i * 20000));
  expect(new Set(file.durations)).toEqual(new Set([20000]));
  expect(file.samples.slice(0, input.length)).toEqual(quantised(input));
  const tail = file.samples.slice(input.length);
  expect(tail.every((s) => s === 0)).toBe(true);
  expect(tail.length).toBeLessThan(320 + FAKE_PRE_SKIP / 3);
}

/** A recording that ended well leaves its encoder reset for the next one, not closed. */
function expectKept(encoder: FakeAudioEncoder) {
  expect(encoder).toMatchObject({ closed: false, state: "unconfigured" });
  expect(encoder.resets).toBeGreaterThan(0);
}

function encoding(codecs = new FakeWebCodecs(), options: { createMuxer?: CreateOpusMuxer; clock?: FakeClock } = {}) {
  const clock = options.clock ?? new FakeClock();
  return { codecs, clock, opus: createOpusEncoding({ codecs, timer: clock, createMuxer: options.createMuxer }) };
}

function pushAll(session: RecordingEncoder, input: Float32Array, sizes: number[]) {
  let at = 0;
  for (let i = 0; at < input.length; i++) {
    const n = sizes[i % sizes.length];
    session.push(input.slice(at, at + n));
    at += n;
  }
}

describe("Opus packet length from its table of contents", () => {
  it.each([
    // TOC byte (and frame-count byte), 48 kHz samples
    ["SILK narrowband 10 ms", [0x00], 480],
    ["SILK wideband 20 ms", [0x48], 960],
    ["SILK wideband 60 ms", [0x58], 2880],
    ["hybrid fullband 20 ms", [0x78], 960],
    ["CELT 2.5 ms", [0x80], 120],
    ["CELT fullband 20 ms, two frames of equal size", [0xf9], 1920],
    ["two frames of different sizes", [0x4a], 1920],
    ["code 3 with three frames", [0x4b, 0x03], 2880],
    ["code 3 without its count byte", [0x4b], 0],
    ["code 3 with no frames", [0x4b, 0x00], 0],
    ["over 120 ms", [0x5b, 0x03], 0],
    ["an empty packet", [], 0],
  ])("%s", (_name, bytes, samples) => {
    expect(opusPacketSamples(Uint8Array.from(bytes))).toBe(samples);
  });
});

describe("recording encoder", () => {
  it.each([
    // blocks as the resampler gives them (48 and 44.1 kHz contexts), and how the engine's packets come
    ["341-sample blocks, each block's packets at once", [341, 341, 342], "each"],
    ["371-sample blocks, packets held until the stop", [371, 370], "at the stop"],
    ["odd blocks, packets every third block", [1, 999, 4096, 17], "every third"],
  ] as const)("%s: every sample lands in the WebM, in 20-ms packets in order", async (_name, sizes, release) => {
    const { codecs, opus } = encoding();
    const session = opus.start()!;
    await settle();
    const input = tone(16000 * 2 + 77);
    let at = 0;
    for (let i = 0; at < input.length; i++) {
      const n = sizes[i % sizes.length];
      session.push(input.slice(at, at + n));
      at += n;
      if (release === "each" || (release === "every third" && i % 3 === 2)) codecs.last.release();
    }
    const blob = await session.finish();
    await expectWhole(blob, input);
    // the engine gets the samples in batches, with times that follow on
    const calls = codecs.last.calls;
    expect(calls.slice(0, -1).every((c) => c.frames >= ENCODE_BATCH_SAMPLES)).toBe(true);
    let frames = 0;
    for (const call of calls) {
      expect(call.timestamp).toBe(Math.round((frames * 1e6) / 16000));
      frames += call.frames;
    }
    expectKept(codecs.last);
  });

  it.each([
    ["mid-frame, with packets still in the engine", 1000, "ready"],
    ["in the first 100 ms, before the engine said it encodes Opus", 960, "unanswered"],
    ["before any sample", 0, "ready"],
  ] as const)("a stop %s keeps every sample", async (_name, samples, support) => {
    const codecs = new FakeWebCodecs();
    codecs.holdSupportAnswer = support === "unanswered";
    const { opus } = encoding(codecs);
    const session = opus.start()!;
    const input = tone(samples);
    pushAll(session, input, [333]);
    const finished = session.finish();
    await settle();
    codecs.answerSupport();
    await expectWhole(await finished, input);
  });

  it("a slow encoder is waited for as long as it keeps delivering; one that stalls is given up on", async () => {
    for (const stalls of [false, true]) {
      const codecs = new FakeWebCodecs();
      codecs.configure = (encoder) => (encoder.manualFlush = true);
      const { clock, opus } = encoding(codecs);
      const session = opus.start()!;
      await settle();
      const input = tone(16000);
      pushAll(session, input, [341]);
      let result: Blob | null | undefined;
      const finished = session.finish().then((blob) => (result = blob));
      await settle();
      // one packet every so often, each within the limit, for longer than the limit in all
      for (let i = 0; i < 4; i++) {
        clock.advance(ENCODER_STALL_LIMIT_MS - 1);
        codecs.last.release(1);
        await settle();
      }
      expect(result).toBeUndefined();
      if (stalls) {
        clock.advance(ENCODER_STALL_LIMIT_MS);
        expect(await finished).toBeNull();
      } else {
        codecs.last.release();
        await expectWhole(await finished, input);
      }
      if (stalls) expect(codecs.last.closed).toBe(true);
      else expectKept(codecs.last);
    }
  });

  it("the file is made once the last frame's packet is out, without waiting for the engine's flush to end", async () => {
    const codecs = new FakeWebCodecs();
    codecs.configure = (encoder) => (encoder.hangFlush = true);
    const { opus } = encoding(codecs);
    const session = opus.start()!;
    await settle();
    const input = tone(8000 + 123);
    pushAll(session, input, [341]);
    let result: Blob | null | undefined;
    const finished = session.finish().then((blob) => (result = blob));
    await settle();
    const pending = codecs.last.pending.length;
    codecs.last.release(pending - 1);
    await settle();
    expect(result).toBeUndefined();
    codecs.last.release();
    await settle();
    await finished;
    await expectWhole(result!, input);
    expectKept(codecs.last);
  });

  const failures: [string, (codecs: FakeWebCodecs) => void, CreateOpusMuxer | undefined][] = [
    ["the engine does not encode Opus at 16 kHz", (c) => (c.supported = false), undefined],
    ["configure throws", (c) => (c.configure = (e) => (e.failConfigure = true)), undefined],
    ["encode throws", (c) => (c.configure = (e) => (e.failEncode = true)), undefined],
    ["the encoder reports an error while recording", (c) => (c.configure = (e) => queueMicrotask(() => e.error(new Error("broken")))), undefined],
    ["the flush never ends", (c) => (c.configure = (e) => (e.hangFlush = true)), undefined],
    ["a packet that is not Opus", (c) => {
      c.autoRelease = true;
      c.configure = (e) => {
        const encode = e.encode.bind(e);
        e.encode = (data) => {
          encode(data);
          e.pending.unshift({ chunk: { byteLength: 0, copyTo: () => {} } });
        };
      };
    }, undefined],
    ["the muxer cannot be loaded", () => {}, () => Promise.reject(new Error("chunk load failed"))],
    ["the muxer refuses a packet", () => {}, async () => ({
      add: () => Promise.reject(new Error("full")),
      finish: async () => new Uint8Array(10),
    })],
    ["the muxer cannot finish", () => {}, async () => ({
      add: async () => {},
      finish: () => Promise.reject(new Error("no")),
    })],
  ];

  it.each(failures)("%s: the stop gives null (the WAV is sent) and the encoder is closed", async (_name, arrange, createMuxer) => {
    const codecs = new FakeWebCodecs();
    arrange(codecs);
    const { clock, opus } = encoding(codecs, { createMuxer });
    const session = opus.start()!;
    await settle();
    pushAll(session, tone(8000), [341]);
    codecs.last?.release();
    await settle();
    const finished = session.finish();
    await settle();
    clock.advance(ENCODER_STALL_LIMIT_MS);
    expect(await finished).toBeNull();
    expect(codecs.encoders.every((e) => e.closed)).toBe(true);
  });

  it("an encoder error during the stop's flush gives null", async () => {
    const codecs = new FakeWebCodecs();
    codecs.configure = (encoder) => (encoder.manualFlush = true);
    const { opus } = encoding(codecs);
    const session = opus.start()!;
    await settle();
    pushAll(session, tone(8000), [341]);
    const finished = session.finish();
    await settle();
    codecs.last.error(new Error("lost"));
    expect(await finished).toBeNull();
  });

  it("prepare asks once, runs the engine's encoder on a frame of silence and closes it; no encoder where Opus is not offered", async () => {
    const codecs = new FakeWebCodecs();
    let asked = 0;
    const isConfigSupported = codecs.isConfigSupported.bind(codecs);
    codecs.isConfigSupported = () => (asked++, isConfigSupported());
    const { opus } = encoding(codecs);
    expect(await opus.prepare()).toBe(true);
    expect(await opus.prepare()).toBe(true);
    expect(codecs.encoders).toHaveLength(1);
    expect(codecs.encoders[0]).toMatchObject({ closed: false, resets: 1 });
    expect(codecs.encoders[0].calls.reduce((n, c) => n + c.frames, 0)).toBeGreaterThanOrEqual(320);
    expect(opus.start()).not.toBeNull();
    expect(asked).toBe(1);

    const refusing = new FakeWebCodecs();
    refusing.supported = false;
    const none = encoding(refusing).opus;
    expect(await none.prepare()).toBe(false);
    expect(none.start()).toBeNull();
    expect(refusing.encoders).toEqual([]);

    const absent = createOpusEncoding({ codecs: null });
    expect(await absent.prepare()).toBe(false);
    expect(absent.start()).toBeNull();
  });

  it("an aborted recording makes no file and lets go of the encoder", async () => {
    const { codecs, opus } = encoding();
    const session = opus.start()!;
    await settle();
    pushAll(session, tone(4000), [341]);
    session.abort();
    expectKept(codecs.last);
    expect(await session.finish()).toBeNull();
  });

  it("one engine encoder serves recording after recording: reset between them, and each file whole with times from zero", async () => {
    for (const headerOnce of [false, true]) {
      const codecs = new FakeWebCodecs();
      codecs.configure = (encoder) => (encoder.headerOnce = headerOnce);
      const { opus } = encoding(codecs);
      for (let round = 0; round < 3; round++) {
        // a packet of the last recording that the engine hands out late goes nowhere
        codecs.last?.stray(new Float32Array(320).fill(0.25));
        const session = opus.start()!;
        await settle();
        const input = tone(4000 + 97 * round, round * 1000);
        pushAll(session, input, [341]);
        codecs.last.release();
        const blob = await session.finish();
        codecs.last.stray(new Float32Array(320).fill(0.75));
        await expectWhole(blob, input);
        expect(codecs.last.calls.filter((c) => c.timestamp === 0)).toHaveLength(round + 1);
      }
      expect(codecs.encoders).toHaveLength(1);
      expect(codecs.last.resets).toBe(3);
    }
  });

  it.each([
    ["the engine reported an error", (e: FakeAudioEncoder): void => e.error(new Error("lost")), true],
    ["the engine closed it while idle", (e: FakeAudioEncoder): void => e.close(), false],
    ["configure refuses it again", (e: FakeAudioEncoder): void => void (e.failConfigure = true), false],
  ] as const)("an encoder that %s is replaced by a new one at the next recording", async (_name, spoil, duringRecording) => {
    const codecs = new FakeWebCodecs();
    const { clock, opus } = encoding(codecs);
    const first = opus.start()!;
    await settle();
    pushAll(first, tone(2000), [341]);
    const spoilt = codecs.last;
    if (duringRecording) {
      spoil(spoilt);
      expect(await first.finish()).toBeNull();
    } else {
      spoilt.release();
      await expectWhole(await first.finish(), tone(2000));
      spoil(spoilt);
    }
    clock.advance(ENCODER_STALL_LIMIT_MS);
    const next = opus.start()!;
    await settle();
    const input = tone(3000, 5);
    pushAll(next, input, [341]);
    codecs.last.release();
    await expectWhole(await next.finish(), input);
    expect(codecs.encoders).toHaveLength(2);
    expect(spoilt.closed).toBe(true);
  });

  it("recordings at the same time get an encoder each; afterwards one is kept and the other closed", async () => {
    const codecs = new FakeWebCodecs();
    const { opus } = encoding(codecs);
    const a = opus.start()!;
    const b = opus.start()!;
    await settle();
    const [inputA, inputB] = [tone(2500), tone(3100, 9)];
    pushAll(a, inputA, [341]);
    pushAll(b, inputB, [500]);
    expect(codecs.encoders).toHaveLength(2);
    codecs.encoders.forEach((e) => e.release());
    await expectWhole(await a.finish(), inputA);
    await expectWhole(await b.finish(), inputB);
    expect(codecs.encoders.map((e) => e.closed)).toEqual([false, true]);
    opus.start();
    await settle();
    expect(codecs.encoders).toHaveLength(2);
    expect(codecs.encoders[0].state).toBe("configured");
  });
});
