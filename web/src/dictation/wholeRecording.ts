// One dictation recorded whole as 16 kHz mono 16-bit PCM through Web Audio, for engines whose
// MediaRecorder cannot be trusted with a whole recording.

import {
  PROCESSOR_FRAMES,
  closeQuietly,
  connectCaptureGraph,
  defaultAudioContextFactory,
  disconnectQuietly,
  type AudioContextFactory,
  type AudioContextLike,
  type BlockHandler,
  type CaptureGraph,
  type PcmTapLike,
} from "./audioGraph";
import { blobWithBytes } from "../runtime/runtime";
import { defaultTimeoutTimer, type RecordingEncoder, type TimeoutTimer } from "./captureTypes";
import { createHeardSignal } from "./microphoneHeard";
import { TARGET_SAMPLE_RATE, createStreamingResampler, floatTo16Bit, wavHeader, type StreamingResampler } from "./wavEncoding";

export const WAV_MIME_TYPE = "audio/wav";

/** The longest wait at a stop for the blocks still on their way from the audio thread. */
export const TAP_FLUSH_LIMIT_MS = 1000;
/** The longest wait at a start for the microphone's first samples (see `heard`). */
export const MICROPHONE_HEARD_LIMIT_MS = 2000;
/** The engine's render quantum: the shortest run of zeros an underrun leaves. */
const UNDERRUN_FRAMES = 128;
/** 16-bit samples per storage chunk (4 s at 16 kHz). */
const STORE_CHUNK_SAMPLES = 1 << 16;

/**
 * The capability rule: a MediaRecorder that records webm keeps whole recordings (Chromium); an
 * engine that offers only other containers (WebKitGTK's fragmented mp4 drops its first or last
 * fragment) or no recorder at all records PCM, provided Web Audio can build the graph.
 */
export function recordsPcm(isTypeSupported: ((type: string) => boolean) | undefined, hasWebAudio: boolean): boolean {
  if (!hasWebAudio) return false;
  if (!isTypeSupported) return true;
  try {
    return !isTypeSupported("audio/webm");
  } catch {
    return true;
  }
}

export function webAudioAvailable(): boolean {
  return typeof AudioContext !== "undefined" && typeof AudioContext.prototype.createScriptProcessor === "function";
}

const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/**
 * 16-bit samples in a list of fixed-size chunks: growing never copies what is already held. An
 * emptied store keeps its first chunk for the next recording.
 */
export class Pcm16Store {
  private chunks: Int16Array[] = [];
  private fill = STORE_CHUNK_SAMPLES;
  private total = 0;

  /** Drops what is held. */
  clear() {
    this.chunks.length = Math.min(1, this.chunks.length);
    this.fill = this.chunks.length > 0 ? 0 : STORE_CHUNK_SAMPLES;
    this.total = 0;
  }

  get length() {
    return this.total;
  }

  append(samples: Float32Array) {
    for (let i = 0; i < samples.length; i++) {
      if (this.fill === STORE_CHUNK_SAMPLES) {
        this.chunks.push(new Int16Array(STORE_CHUNK_SAMPLES));
        this.fill = 0;
      }
      this.chunks[this.chunks.length - 1][this.fill++] = floatTo16Bit(samples[i]);
    }
    this.total += samples.length;
  }

  /** The WAV file of everything held; the store is empty afterwards. */
  takeWav(): Blob {
    const header = wavHeader(this.total, TARGET_SAMPLE_RATE);
    const bytes = new Uint8Array(header.length + this.total * 2);
    bytes.set(header);
    let offset = header.length;
    this.chunks.forEach((chunk, index) => {
      const used = index === this.chunks.length - 1 ? chunk.subarray(0, this.fill) : chunk;
      if (littleEndian) {
        bytes.set(new Uint8Array(used.buffer, used.byteOffset, used.length * 2), offset);
      } else {
        const view = new DataView(bytes.buffer, offset, used.length * 2);
        used.forEach((s, i) => view.setInt16(i * 2, s, true));
      }
      offset += used.length * 2;
    });
    this.clear();
    return blobWithBytes(bytes, WAV_MIME_TYPE);
  }
}

/**
 * The stores of a page's recordings: a recording takes one and gives it back once its file is
 * made, so the next one records into the same memory (a new 128 KiB chunk a dictation stayed in
 * the engine's web process). A second recording at the same time gets a store of its own.
 */
export interface Pcm16StorePool {
  take(): Pcm16Store;
  giveBack(store: Pcm16Store): void;
}

export function createPcm16StorePool(): Pcm16StorePool {
  let idle: Pcm16Store | null = null;
  return {
    take() {
      const store = idle ?? new Pcm16Store();
      idle = null;
      return store;
    },
    giveBack(store) {
      store.clear();
      idle ??= store;
    },
  };
}

/** The frames the context has rendered so far, where it reports its clock. */
function renderedFrames(context: AudioContextLike): number | null {
  const seconds = context.currentTime;
  if (typeof seconds !== "number" || !Number.isFinite(seconds) || !(context.sampleRate > 0)) return null;
  return Math.floor(seconds * context.sampleRate);
}

export interface WholeRecordingOptions {
  audioContextFactory?: AudioContextFactory;
  timer?: TimeoutTimer;
  /** Encodes the samples as they arrive; the WAV is the answer where it fails or is absent. */
  encoder?: RecordingEncoder | null;
  /** Where the samples for the WAV are held; a store of its own by default. */
  stores?: Pcm16StorePool;
}

export interface WholeRecording {
  /** Builds and runs the graph; false (nothing held) when the engine refuses. */
  start(): Promise<boolean>;
  /**
   * True once a block carrying microphone samples has arrived (the engine renders digital zeros
   * until the microphone's first samples reach the graph); false after `limitMs`, or when the
   * recording ends first. Blocks of zeros that arrive while it waits are not kept.
   */
  heard(limitMs: number): Promise<boolean>;
  /** Whether any block so far carried microphone samples. */
  wasHeard(): boolean;
  /**
   * Ends the recording: waits for the block the graph is still filling (bounded, in case the
   * engine stopped delivering), closes the graph and gives the encoder's file of every sample
   * delivered, else their WAV.
   */
  finish(): Promise<Blob>;
  /** Closes the graph and drops the samples. */
  abort(): void;
}

export function createWholeRecording(stream: MediaStream, options: WholeRecordingOptions = {}): WholeRecording {
  const factory = options.audioContextFactory ?? defaultAudioContextFactory;
  const timer = options.timer ?? defaultTimeoutTimer;
  let encoder = options.encoder ?? null;

  let context: AudioContextLike | null = null;
  let graph: CaptureGraph | null = null;
  let resampler: StreamingResampler | null = null;
  const stores = options.stores ?? createPcm16StorePool();
  let store: Pcm16Store | null = stores.take();
  const dropStore = () => {
    if (store) stores.giveBack(store);
    store = null;
  };
  let delivered = 0;
  // the context frame after the newest sample a tap delivered
  let deliveredEnd = -1;
  let closed = false;
  let drain: { satisfied: () => boolean; done: () => void } | null = null;
  let finishing: Promise<Blob> | null = null;
  const heard = createHeardSignal(timer);
  // The samples as the source gave them (the core's capture): no run of zeros is dropped.
  let keepsZeros = false;
  // On the engine's own capture, once the microphone is heard, a run of exact zeros a render
  // quantum or longer is dropped: it is the engine rendering while its capture is late (a fresh
  // context stalls like this a few blocks in, then delivers the late samples), which would leave
  // a hole in the recording. A muted source's or a noise gate's zeros go the same way there, as
  // the engine gives no way to tell them apart. Whatever follows the run is kept.
  let zeroRun = 0;
  const withoutUnderruns = (samples: Float32Array): Float32Array => {
    const out = new Float32Array(samples.length + UNDERRUN_FRAMES);
    let length = 0;
    for (const sample of samples) {
      if (sample === 0) {
        zeroRun++;
        continue;
      }
      if (zeroRun > 0 && zeroRun < UNDERRUN_FRAMES) length += zeroRun;  // quiet, not a hole: kept
      zeroRun = 0;
      out[length++] = sample;
    }
    return out.subarray(0, length);
  };

  const release = () => {
    closed = true;
    heard.end();
    if (graph) graph.release();
    else closeQuietly(context);
    graph = null;
    context = null;
  };

  // While the start waits for the microphone, the engine's blocks of exact zeros are not audio
  // (a fresh context renders them for most of a second before the first samples reach it): kept,
  // they padded every upload with that silence and took taps over the too-short floor. The core's
  // capture sends nothing before its first samples, so there they are the microphone's own.
  let awaitingMicrophone = false;
  const take: BlockHandler = (samples, end) => {
    if (closed || !resampler || !store) return;
    if (keepsZeros || !(awaitingMicrophone && !heard.heard && samples.every((s) => s === 0))) {
      const kept = heard.heard && !keepsZeros ? withoutUnderruns(samples) : samples;
      const resampled = resampler.push(kept);
      store.append(resampled);
      encoder?.push(resampled);
    }
    delivered++;
    if (end !== undefined && end > deliveredEnd) deliveredEnd = end;
    heard.hear(samples, keepsZeros);
    if (drain?.satisfied()) drain.done();
  };

  let starting: Promise<boolean> | null = null;
  const build = async (): Promise<boolean> => {
    try {
      const ctx = factory();
      context = ctx;
      keepsZeros = ctx.noUnderruns === true;
      resampler = createStreamingResampler(ctx.sampleRate);
      let tap: PcmTapLike | null = null;
      try {
        tap = ctx.createPcmTap ? await ctx.createPcmTap() : null;
      } catch {
        tap = null;
      }
      if (closed) {
        disconnectQuietly(tap);
        return false;
      }
      // a script processor drops a block when the page's thread is late, so its blocks are long,
      // at the cost of a longer wait for the last one at a stop
      graph = connectCaptureGraph(ctx, stream, take, tap);
      return true;
    } catch {
      release();
      dropStore();
      encoder?.abort();
      encoder = null;
      return false;
    }
  };

  return {
    start() {
      if (closed) return Promise.resolve(false);
      starting ??= build();
      return starting;
    },
    heard(limitMs) {
      awaitingMicrophone = true;
      return heard.wait(limitMs, closed).finally(() => (awaitingMicrophone = false));
    },
    wasHeard: () => heard.heard,
    finish() {
      if (finishing) return finishing;
      finishing = new Promise<Blob>((resolve) => {
        const complete = () => {
          drain = null;
          release();
          const held = store ?? stores.take();
          store = null;
          if (resampler) {
            const tail = resampler.flush();
            held.append(tail);
            encoder?.push(tail);
          }
          resampler = null;
          const encoding = encoder;
          encoder = null;
          const wav = () => {
            const blob = held.takeWav();
            stores.giveBack(held);
            return blob;
          };
          if (!encoding) {
            resolve(wav());
            return;
          }
          // the samples stay held until the encoder has its file, for the WAV in its place
          void encoding.finish().then(
            (encoded) => {
              if (!encoded) {
                resolve(wav());
                return;
              }
              stores.giveBack(held);
              resolve(encoded);
            },
            () => resolve(wav()),
          );
        };
        const ctx = context;
        const tap = graph?.tap;
        if (!ctx || closed) {
          complete();
          return;
        }
        if (tap) {
          // Everything the context had rendered at the stop is owed. The tap posts each quantum
          // with its end frame, so once the blocks already on their way have arrived the stop is
          // complete, without the round trip of a flush through the audio thread (a render
          // period, tens of milliseconds). Where the engine gives no clock, the flush says when
          // the audio thread has posted everything; it took over 250 ms on a loaded machine, and
          // the bound is only for a stalled engine.
          const rendered = renderedFrames(ctx);
          const handle = timer.setTimeout(() => drain?.done(), TAP_FLUSH_LIMIT_MS);
          drain = {
            satisfied: () => rendered !== null && deliveredEnd >= rendered,
            done: () => {
              timer.clearTimeout(handle);
              complete();
            },
          };
          if (drain.satisfied()) {
            drain.done();
            return;
          }
          void tap.flush().then(() => drain?.done());
          return;
        }
        const blockMs = (PROCESSOR_FRAMES / (ctx.sampleRate > 0 ? ctx.sampleRate : TARGET_SAMPLE_RATE)) * 1000;
        const handle = timer.setTimeout(() => drain?.done(), Math.max(100, 3 * blockMs));
        const after = delivered;
        drain = {
          satisfied: () => delivered > after,
          done: () => {
            timer.clearTimeout(handle);
            complete();
          },
        };
      });
      return finishing;
    },
    abort() {
      const pending = drain;
      dropStore();
      resampler = null;
      encoder?.abort();
      encoder = null;
      release();
      pending?.done();
    },
  };
}
