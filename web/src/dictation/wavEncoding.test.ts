import { describe, expect, it } from "vitest";
import {
  createChunker,
  downsampleTo16k,
  encodeWav,
  floatTo16BitPcm,
  isSilent,
  levelDb,
  resampleTo16k,
} from "./wavEncoding";

const ramp = (n: number) => Float32Array.from({ length: n }, (_, i) => i);
const constant = (n: number, value: number) => new Float32Array(n).fill(value);
/** Amplitude whose RMS (constant signal) is exactly `db` dBFS. */
const amplitudeFor = (db: number) => Math.pow(10, db / 20);

describe("downsampleTo16k", () => {
  it("averages the three taps around 3i at 48 kHz (two at the start)", () => {
    const out = downsampleTo16k(ramp(12), 48000);
    expect(Array.from(out)).toEqual([0.5, 3, 6, 9]);
  });

  it("averages round(c-1), round(c), round(c+1) at 44.1 kHz", () => {
    const out = downsampleTo16k(ramp(441), 44100);
    expect(out.length).toBe(160);
    expect(Array.from(out.slice(0, 5))).toEqual([0.5, 3, 6, 8, 11]);
    // last output: c = 159 * 2.75625 = 438.24 -> taps 437, 438, 439
    expect(out[159]).toBe(438);
  });

  it.each([
    [16000, 5],
    [8000, 5],
  ])("passes %i Hz input through unchanged", (rate, n) => {
    const input = ramp(n);
    expect(downsampleTo16k(input, rate)).toBe(input);
  });

  it("gives no samples when the input is shorter than one output period", () => {
    expect(downsampleTo16k(ramp(2), 48000).length).toBe(0);
  });

  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])("refuses source rate %s", (rate) => {
    expect(() => downsampleTo16k(ramp(3), rate)).toThrow("sourceRate must be a positive finite number");
  });

  it("3 s at 48 kHz become 48,000 samples", () => {
    expect(downsampleTo16k(new Float32Array(144000), 48000).length).toBe(48000);
  });
});

describe("resampleTo16k", () => {
  it("lifts an 8 kHz context to 16 kHz by interpolation instead of mislabelling it", () => {
    const out = resampleTo16k(Float32Array.from([0, 2, 4]), 8000);
    expect(Array.from(out)).toEqual([0, 1, 2, 3, 4, 4]);
  });
  it("leaves 16 kHz alone and down-samples 48 kHz", () => {
    const input = ramp(6);
    expect(resampleTo16k(input, 16000)).toBe(input);
    expect(resampleTo16k(ramp(6), 48000).length).toBe(2);
  });
});

describe("level and silence", () => {
  it("is minus infinity for nothing or digital silence", () => {
    expect(levelDb(new Float32Array(0))).toBe(Number.NEGATIVE_INFINITY);
    expect(levelDb(new Float32Array(64))).toBe(Number.NEGATIVE_INFINITY);
  });
  it("is 20 log10 of the RMS", () => {
    expect(levelDb(constant(100, 0.5))).toBeCloseTo(-6.0206, 4);
    expect(levelDb(Float32Array.from([1, -1]))).toBeCloseTo(0, 10);
  });
  it.each([
    [-50.1, true],
    [-49.9, false],
    [-20, false],
  ])("a chunk at %f dBFS is silent: %s", (db, silent) => {
    expect(isSilent(constant(4800, amplitudeFor(db)))).toBe(silent);
  });
  it("digital silence is silent", () => {
    expect(isSilent(new Float32Array(10))).toBe(true);
  });
});

describe("createChunker", () => {
  it("emits fixed chunks across pushes and keeps the rest for the flush", () => {
    const chunks: number[][] = [];
    const chunker = createChunker(4, (c) => chunks.push(Array.from(c)));
    chunker.push(ramp(3));
    expect(chunks).toEqual([]);
    chunker.push(Float32Array.from([3, 4, 5, 6, 7, 8, 9]));
    expect(chunks).toEqual([
      [0, 1, 2, 3],
      [4, 5, 6, 7],
    ]);
    expect(chunker.currentBufferLength()).toBe(2);
    expect(Array.from(chunker.flushRemaining())).toEqual([8, 9]);
    expect(chunker.currentBufferLength()).toBe(0);
    expect(chunker.flushRemaining().length).toBe(0);
  });

  it("hands out chunks that later pushes do not overwrite", () => {
    const chunks: Float32Array[] = [];
    const chunker = createChunker(2, (c) => chunks.push(c));
    chunker.push(Float32Array.from([1, 2, 3, 4]));
    expect(chunks.map((c) => Array.from(c))).toEqual([
      [1, 2],
      [3, 4],
    ]);
  });

  it("cuts a fractional size to its whole part", () => {
    const sizes: number[] = [];
    const chunker = createChunker(2.9, (c) => sizes.push(c.length));
    chunker.push(ramp(5));
    expect(sizes).toEqual([2, 2]);
  });

  it.each([0, 0.5, -3, Number.NaN, Number.POSITIVE_INFINITY])("refuses size %s", (size) => {
    expect(() => createChunker(size, () => {})).toThrow("chunkSamples must be a positive integer");
  });
});

describe("floatTo16BitPcm", () => {
  it.each([
    [-1, -32768],
    [1, 32767],
    [0.5, 16383],
    [-0.5, -16384],
    [0, 0],
    [2, 32767],
    [-3, -32768],
    [0.00001, 0],
  ])("%f -> %i", (input, output) => {
    expect(floatTo16BitPcm(Float32Array.from([input]))[0]).toBe(output);
  });
});

describe("encodeWav", () => {
  it("writes the canonical 44-byte header followed by little-endian samples", () => {
    const bytes = encodeWav(Int16Array.from([1, -2]), 16000);
    expect(Array.from(bytes)).toEqual([
      0x52, 0x49, 0x46, 0x46, // RIFF
      40, 0, 0, 0, // 36 + 4
      0x57, 0x41, 0x56, 0x45, // WAVE
      0x66, 0x6d, 0x74, 0x20, // "fmt "
      16, 0, 0, 0,
      1, 0, // PCM
      1, 0, // mono
      0x80, 0x3e, 0, 0, // 16000
      0x00, 0x7d, 0, 0, // 32000 bytes/s
      2, 0,
      16, 0,
      0x64, 0x61, 0x74, 0x61, // data
      4, 0, 0, 0,
      1, 0, 0xfe, 0xff,
    ]);
  });

  it("3 s of 48 kHz audio make a 96,044-byte file with sizes 96,036 and 96,000", () => {
    const pcm = floatTo16BitPcm(downsampleTo16k(constant(144000, 0.25), 48000));
    const bytes = encodeWav(pcm, 16000);
    const view = new DataView(bytes.buffer);
    expect(bytes.length).toBe(96044);
    expect(view.getUint32(4, true)).toBe(96036);
    expect(view.getUint32(40, true)).toBe(96000);
  });

  it.each([0, -16000, Number.NaN])("refuses sample rate %s", (rate) => {
    expect(() => encodeWav(new Int16Array(1), rate)).toThrow("sampleRate must be a positive finite number");
  });
});
