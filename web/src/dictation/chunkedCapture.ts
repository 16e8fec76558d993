// Live microphone audio cut into self-contained 16 kHz WAV chunks.

import {
  closeQuietly,
  connectCaptureGraph,
  defaultAudioContextFactory,
  type AudioContextFactory,
  type AudioContextLike,
  type CaptureGraph,
} from "./audioGraph";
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

export interface ChunkedCaptureHandlers {
  onChunk: (wav: Uint8Array, sampleRate: number) => void;
  onError?: (error: unknown) => void;
}

export interface ChunkedCaptureOptions {
  chunkMs?: number;
  windowMs?: number;
  audioContextFactory?: AudioContextFactory;
}

export interface ChunkedCapture {
  start(): boolean;
  stop(): void;
}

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

  let graph: CaptureGraph | null = null;
  let contextRate = 0;
  let chunker: Chunker | null = null;
  let window: Float32Array | null = null;
  let windowFill = 0;
  let started = false;
  let stopped = false;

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

  const release = () => {
    graph?.release();
    graph = null;
    chunker = null;
    window = null;
    windowFill = 0;
  };

  return {
    start() {
      if (started) return true;
      let ctx: AudioContextLike | null = null;
      try {
        ctx = factory();
        const rate = ctx.sampleRate;
        contextRate = rate;
        const windowLength = Math.max(chunkMs, options.windowMs ?? chunkMs);
        if (windowLength > chunkMs) {
          window = new Float32Array(roundHalfUp((windowLength / 1000) * rate));
          windowFill = 0;
        }
        chunker = createChunker(Math.max(1, roundHalfUp((chunkMs / 1000) * rate)), (chunk) => handleChunk(chunk, rate));
        // the chunker copies into its own buffer, so the engine's block can be reused
        graph = connectCaptureGraph(ctx, stream, (samples) => {
          if (!stopped) chunker?.push(samples);
        });
        started = true;
        return true;
      } catch (error) {
        release();
        closeQuietly(ctx);
        try {
          handlers.onError?.(error);
        } catch {
          // the caller decides on a fallback from the false result
        }
        return false;
      }
    },
    stop() {
      if (stopped) return;
      stopped = true;
      const rest = chunker?.flushRemaining();
      if (rest && rest.length > 0 && graph) handleChunk(rest, contextRate);
      release();
    },
  };
}
