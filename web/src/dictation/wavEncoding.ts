// 16-bit mono PCM WAV at 16 kHz from Web Audio float samples.

export const TARGET_SAMPLE_RATE = 16000;
export const DEFAULT_SILENCE_THRESHOLD_DB = -50;

/** Round to nearest, halves toward positive infinity. */
function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

function isPositiveFinite(value: number): boolean {
  return typeof value === "number" && Number.isFinite(value) && value > 0;
}

/**
 * Tap-averaging down-sampler. Input at or below the target rate comes back as is;
 * `resampleToTarget` is the caller that also lifts such input to 16 kHz.
 */
export function downsampleTo16k(samples: Float32Array, sourceRate: number): Float32Array {
  if (!isPositiveFinite(sourceRate)) throw new Error("sourceRate must be a positive finite number");
  if (sourceRate <= TARGET_SAMPLE_RATE || samples.length === 0) return samples;
  const ratio = sourceRate / TARGET_SAMPLE_RATE;
  const outLength = Math.floor(samples.length / ratio);
  if (outLength === 0) return new Float32Array(0);
  const width = Math.max(2, roundHalfUp(ratio));
  const half = Math.floor(width / 2);
  const out = new Float32Array(outLength);
  const last = samples.length - 1;
  for (let i = 0; i < outLength; i++) {
    const centre = i * ratio;
    let sum = 0;
    let count = 0;
    for (let k = -half; k <= half; k++) {
      const pos = roundHalfUp(centre + k);
      if (pos < 0 || pos > last) continue;
      sum += samples[pos];
      count++;
    }
    out[i] = count === 0 ? 0 : sum / count;
  }
  return out;
}

/**
 * Linear up-sampler for contexts running below 16 kHz, so the samples match the rate the
 * WAV header declares instead of playing back fast.
 */
export function upsampleTo16k(samples: Float32Array, sourceRate: number): Float32Array {
  if (!isPositiveFinite(sourceRate)) throw new Error("sourceRate must be a positive finite number");
  if (sourceRate >= TARGET_SAMPLE_RATE || samples.length === 0) return samples;
  const ratio = sourceRate / TARGET_SAMPLE_RATE;
  const outLength = Math.floor(samples.length / ratio);
  const out = new Float32Array(outLength);
  const last = samples.length - 1;
  for (let i = 0; i < outLength; i++) {
    const pos = i * ratio;
    const left = Math.min(Math.floor(pos), last);
    const right = Math.min(left + 1, last);
    const frac = pos - left;
    out[i] = samples[left] * (1 - frac) + samples[right] * frac;
  }
  return out;
}

/** Any source rate to 16 kHz: down-sampled above, interpolated below, unchanged at 16 kHz. */
export function resampleTo16k(samples: Float32Array, sourceRate: number): Float32Array {
  if (!isPositiveFinite(sourceRate)) throw new Error("sourceRate must be a positive finite number");
  return sourceRate > TARGET_SAMPLE_RATE
    ? downsampleTo16k(samples, sourceRate)
    : upsampleTo16k(samples, sourceRate);
}

/** Level in dBFS (RMS); minus infinity for no samples or zero energy. */
export function levelDb(samples: Float32Array): number {
  if (samples.length === 0) return Number.NEGATIVE_INFINITY;
  let energy = 0;
  for (let i = 0; i < samples.length; i++) energy += samples[i] * samples[i];
  if (energy === 0) return Number.NEGATIVE_INFINITY;
  return 20 * Math.log10(Math.sqrt(energy / samples.length));
}

export function isSilent(samples: Float32Array, thresholdDb = DEFAULT_SILENCE_THRESHOLD_DB): boolean {
  return levelDb(samples) < thresholdDb;
}

export interface Chunker {
  push(samples: Float32Array): void;
  flushRemaining(): Float32Array;
  currentBufferLength(): number;
}

/**
 * Fixed-size chunker over one preallocated buffer of a chunk's length: a push copies into it,
 * and every full buffer is emitted as a fresh array.
 */
export function createChunker(chunkSamples: number, onChunk: (chunk: Float32Array) => void): Chunker {
  if (typeof chunkSamples !== "number" || !Number.isFinite(chunkSamples) || chunkSamples < 1) {
    throw new Error("chunkSamples must be a positive integer");
  }
  const size = Math.trunc(chunkSamples);
  const buffer = new Float32Array(size);
  let fill = 0;
  return {
    push(samples) {
      let offset = 0;
      while (offset < samples.length) {
        const take = Math.min(size - fill, samples.length - offset);
        buffer.set(samples.subarray(offset, offset + take), fill);
        fill += take;
        offset += take;
        if (fill === size) {
          fill = 0;
          onChunk(buffer.slice());
        }
      }
    },
    flushRemaining() {
      const rest = buffer.slice(0, fill);
      fill = 0;
      return rest;
    },
    currentBufferLength() {
      return fill;
    },
  };
}

export function floatTo16BitPcm(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) out[i] = floatTo16Bit(samples[i]);
  return out;
}

export interface StreamingResampler {
  /** The 16 kHz samples that this block completes. */
  push(block: Float32Array): Float32Array;
  /** The samples still owed at the end of the input. */
  flush(): Float32Array;
}

/**
 * `resampleTo16k` over input that arrives block by block: the concatenated outputs equal one
 * call on the whole input, while only the few source samples the next taps need are held.
 */
export function createStreamingResampler(sourceRate: number): StreamingResampler {
  if (!isPositiveFinite(sourceRate)) throw new Error("sourceRate must be a positive finite number");
  if (sourceRate === TARGET_SAMPLE_RATE) {
    return { push: (block) => block.slice(), flush: () => new Float32Array(0) };
  }
  const ratio = sourceRate / TARGET_SAMPLE_RATE;
  const down = sourceRate > TARGET_SAMPLE_RATE;
  const half = down ? Math.floor(Math.max(2, roundHalfUp(ratio)) / 2) : 0;
  let held = new Float32Array(0); // source samples from `heldStart` on
  let heldStart = 0;
  let total = 0; // source samples seen
  let next = 0; // index of the next output sample

  // The output sample at `i` over the source samples seen so far, clipped at their end like the
  // whole-array versions.
  const sampleAt = (i: number, last: number): number => {
    const at = (pos: number) => held[pos - heldStart];
    if (!down) {
      const pos = i * ratio;
      const left = Math.min(Math.floor(pos), last);
      const right = Math.min(left + 1, last);
      const frac = pos - left;
      return at(left) * (1 - frac) + at(right) * frac;
    }
    const centre = i * ratio;
    let sum = 0;
    let count = 0;
    for (let k = -half; k <= half; k++) {
      const pos = roundHalfUp(centre + k);
      if (pos < 0 || pos > last) continue;
      sum += at(pos);
      count++;
    }
    return count === 0 ? 0 : sum / count;
  };
  // Highest source position output `i` reads when nothing is clipped.
  const reach = (i: number) => (down ? roundHalfUp(i * ratio + half) : Math.floor(i * ratio) + 1);
  // Lowest source position any output from `i` on reads.
  const firstNeeded = (i: number) => Math.max(0, down ? roundHalfUp(i * ratio - half) : Math.floor(i * ratio));

  const emit = (final: boolean): Float32Array => {
    const count = Math.floor(total / ratio);
    const last = total - 1;
    let end = next;
    if (final) end = Math.max(next, count);
    else while (end < count && reach(end) <= last) end++;
    const out = new Float32Array(end - next);
    for (let i = next; i < end; i++) out[i - next] = sampleAt(i, last);
    next = end;
    const keepFrom = Math.min(firstNeeded(next), total);
    if (keepFrom > heldStart) {
      held = held.slice(keepFrom - heldStart);
      heldStart = keepFrom;
    }
    return out;
  };

  return {
    push(block) {
      if (block.length === 0) return new Float32Array(0);
      const joined = new Float32Array(held.length + block.length);
      joined.set(held);
      joined.set(block, held.length);
      held = joined;
      total += block.length;
      return emit(false);
    },
    flush() {
      const out = emit(true);
      held = new Float32Array(0);
      heldStart = total;
      return out;
    },
  };
}

/** Converts one sample as `floatTo16BitPcm` does. */
export function floatTo16Bit(sample: number): number {
  const s = Math.max(-1, Math.min(1, sample));
  return Math.trunc(s < 0 ? s * 32768 : s * 32767);
}

function writeAscii(view: DataView, offset: number, text: string) {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

/** The 44-byte header of a mono 16-bit WAV of `sampleCount` samples. */
export function wavHeader(sampleCount: number, sampleRate: number): Uint8Array {
  if (!isPositiveFinite(sampleRate)) throw new Error("sampleRate must be a positive finite number");
  const bytes = new Uint8Array(44);
  writeWavHeader(new DataView(bytes.buffer), sampleCount * 2, sampleRate);
  return bytes;
}

function writeWavHeader(view: DataView, dataSize: number, sampleRate: number) {
  writeAscii(view, 0, "RIFF");
  view.setUint32(4, 36 + dataSize, true);
  writeAscii(view, 8, "WAVE");
  writeAscii(view, 12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, "data");
  view.setUint32(40, dataSize, true);
}

export function encodeWav(samples: Int16Array, sampleRate: number): Uint8Array {
  if (!isPositiveFinite(sampleRate)) throw new Error("sampleRate must be a positive finite number");
  const dataSize = samples.length * 2;
  const bytes = new Uint8Array(44 + dataSize);
  const view = new DataView(bytes.buffer);
  writeWavHeader(view, dataSize, sampleRate);
  for (let i = 0; i < samples.length; i++) view.setInt16(44 + i * 2, samples[i], true);
  return bytes;
}
