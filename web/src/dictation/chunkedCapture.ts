// Live microphone audio cut into self-contained 16 kHz WAV chunks.

import {
  closeQuietly,
  connectCaptureGraph,
  defaultAudioContextFactory,
  disconnectQuietly,
  type AudioContextFactory,
  type AudioContextLike,
  type BlockHandler,
  type CaptureGraph,
  type IdleTimer,
  type PcmTapLike,
} from "./audioGraph";
import { createHeardSignal } from "./microphoneHeard";
import {
  TARGET_SAMPLE_RATE,
  createChunker,
  encodeWav,
  floatTo16BitPcm,
  isSilent,
  resampleTo16k,
  type Chunker,
} from "./wavEncoding";

export const DEFAULT_CHUNK_MS = 3000;
/** The longest wait at a stop for the blocks still on their way from the audio thread. */
export const CHUNK_DRAIN_LIMIT_MS = 1000;

export interface ChunkedCaptureHandlers {
  onChunk: (wav: Uint8Array, sampleRate: number) => void;
  onError?: (error: unknown) => void;
}

export interface ChunkedCaptureOptions {
  chunkMs?: number;
  windowMs?: number;
  audioContextFactory?: AudioContextFactory;
  /** The bounded waits of `heard` and `finish`. */
  timer?: IdleTimer;
}

export interface ChunkedCapture {
  start(): boolean;
  /**
   * Starts on the engine's audio-thread tap where it has one (a script processor otherwise, as
   * `start`); false when the graph cannot be built.
   */
  startTapped(): Promise<boolean>;
  /**
   * True once a block carrying microphone samples has arrived (the engine renders digital zeros
   * until the microphone's first samples reach the graph); false after `limitMs`, or when the
   * capture stops first.
   */
  heard(limitMs: number): Promise<boolean>;
  /**
   * Waits for the blocks the graph rendered before now (bounded, in case the engine stopped
   * delivering), then stops: the last, shorter chunk holds everything up to the call.
   */
  finish(): Promise<void>;
  stop(): void;
}

const globalTimer: IdleTimer = {
  setTimeout: (handler, ms) => globalThis.setTimeout(handler, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const roundHalfUp = (value: number) => Math.floor(value + 0.5);

/** Silent or empty samples give nothing; others become a WAV at 16 kHz. */
export function encodeChunk(samples: Float32Array, sourceRate: number): Uint8Array | null {
  if (samples.length === 0 || isSilent(samples)) return null;
  return encodeWav(floatTo16BitPcm(resampleTo16k(samples, sourceRate)), TARGET_SAMPLE_RATE);
}

export function createChunkedCapture(
  stream: MediaStream,
  handlers: ChunkedCaptureHandlers,
  options: ChunkedCaptureOptions = {},
): ChunkedCapture {
  const chunkMs = options.chunkMs ?? DEFAULT_CHUNK_MS;
  const factory = options.audioContextFactory ?? defaultAudioContextFactory;

  const timer = options.timer ?? globalTimer;

  let graph: CaptureGraph | null = null;
  let context: AudioContextLike | null = null;
  let contextRate = 0;
  let chunker: Chunker | null = null;
  let window: Float32Array | null = null;
  let windowFill = 0;
  let started = false;
  let stopped = false;
  // the context frame after the newest sample a tap delivered
  let deliveredEnd = -1;
  const heard = createHeardSignal(timer);
  // the core's capture sends nothing before its first samples: its zeros are the microphone's own
  let zerosAreAudio = false;
  let drain: { satisfied: () => boolean; done: () => void } | null = null;
  let finishing: Promise<void> | null = null;

  const emit = (samples: Float32Array, rate: number) => {
    const wav = encodeChunk(samples, rate);
    if (wav) handlers.onChunk(wav, TARGET_SAMPLE_RATE);
  };

  const handleChunk = (chunk: Float32Array, rate: number) => {
    if (!window) {
      emit(chunk, rate);
      return;
    }
    const capacity = window.length;
    const incoming = chunk.length > capacity ? chunk.subarray(chunk.length - capacity) : chunk;
    const overflow = windowFill + incoming.length - capacity;
    if (overflow > 0) {
      window.copyWithin(0, overflow, windowFill);
      windowFill -= overflow;
    }
    window.set(incoming, windowFill);
    windowFill += incoming.length;
    emit(window.subarray(0, windowFill), rate);
  };

  // the chunker copies into its own buffer, so the engine's block can be reused
  const take: BlockHandler = (samples, end) => {
    if (stopped) return;
    chunker?.push(samples);
    if (end !== undefined && end > deliveredEnd) deliveredEnd = end;
    heard.hear(samples, zerosAreAudio);
    if (drain?.satisfied()) drain.done();
  };

  const release = () => {
    graph?.release();
    graph = null;
    context = null;
    chunker = null;
    window = null;
    windowFill = 0;
  };

  const prepare = (): AudioContextLike => {
    const ctx = factory();
    zerosAreAudio = ctx.noUnderruns === true;
    context = ctx;
    const rate = ctx.sampleRate;
    contextRate = rate;
    const windowLength = Math.max(chunkMs, options.windowMs ?? chunkMs);
    if (windowLength > chunkMs) {
      window = new Float32Array(roundHalfUp((windowLength / 1000) * rate));
      windowFill = 0;
    }
    chunker = createChunker(Math.max(1, roundHalfUp((chunkMs / 1000) * rate)), (chunk) => handleChunk(chunk, rate));
    return ctx;
  };

  const fail = (ctx: AudioContextLike | null, error: unknown) => {
    release();
    closeQuietly(ctx);
    try {
      handlers.onError?.(error);
    } catch {
      // the caller decides on a fallback from the false result
    }
    return false;
  };

  const stop = () => {
    if (stopped) return;
    const rest = chunker?.flushRemaining();
    if (rest && rest.length > 0 && graph) handleChunk(rest, contextRate);
    stopped = true;
    heard.end();
    release();
  };

  let tapping: Promise<boolean> | null = null;

  return {
    start() {
      if (started) return true;
      let ctx: AudioContextLike | null = null;
      try {
        ctx = prepare();
        graph = connectCaptureGraph(ctx, stream, take);
        started = true;
        return true;
      } catch (error) {
        return fail(ctx, error);
      }
    },
    startTapped() {
      if (started) return Promise.resolve(true);
      tapping ??= (async () => {
        let ctx: AudioContextLike | null = null;
        try {
          ctx = prepare();
          let tap: PcmTapLike | null = null;
          try {
            tap = ctx.createPcmTap ? await ctx.createPcmTap() : null;
          } catch {
            tap = null;
          }
          if (stopped) {
            disconnectQuietly(tap);
            release();
            closeQuietly(ctx);
            return false;
          }
          graph = connectCaptureGraph(ctx, stream, take, tap);
          started = true;
          return true;
        } catch (error) {
          return fail(ctx, error);
        }
      })();
      return tapping;
    },
    heard(limitMs) {
      return heard.wait(limitMs, stopped);
    },
    finish() {
      if (finishing) return finishing;
      finishing = new Promise<void>((resolve) => {
        const complete = () => {
          drain = null;
          stop();
          resolve();
        };
        const ctx = context;
        const tap = graph?.tap;
        // a script processor's blocks are the page's own: what it has delivered is all there is
        if (!ctx || !tap || stopped) {
          complete();
          return;
        }
        // everything the context had rendered at the stop is owed; where the engine gives no
        // clock, the tap's flush says when the audio thread has posted it
        const seconds = ctx.currentTime;
        const rendered =
          typeof seconds === "number" && Number.isFinite(seconds) && ctx.sampleRate > 0 ? Math.floor(seconds * ctx.sampleRate) : null;
        const satisfied = () => rendered !== null && deliveredEnd >= rendered;
        const handle = timer.setTimeout(() => drain?.done(), CHUNK_DRAIN_LIMIT_MS);
        drain = {
          satisfied,
          done: () => {
            timer.clearTimeout(handle);
            complete();
          },
        };
        if (satisfied()) {
          drain.done();
          return;
        }
        void tap.flush().then(() => drain?.done());
      });
      return finishing;
    },
    stop() {
      const pending = drain;
      stop();
      pending?.done();
    },
  };
}
