// Whole recordings as WebM/Opus through WebCodecs, for engines that record PCM: the 16 kHz
// samples are encoded as they arrive, so a stop waits only for its last blocks, and the upload is
// about a seventh of the WAV's size. The WAV stays the answer wherever the encoder is missing or
// fails.

import { TARGET_SAMPLE_RATE } from "./wavEncoding";
import { defaultTimeoutTimer, type CreateOpusMuxer, type OpusMuxer, type RecordingEncoder, type TimeoutTimer } from "./captureTypes";

export const OPUS_WEBM_MIME_TYPE = "audio/webm;codecs=opus";

// Constant rate: 4000 bytes a second of audio (4.5 kB with the container), so the upload's size
// says how long it is: the too-short floor of 2048 bytes is under half a second, as with a
// recorder's webm.
export const OPUS_ENCODER_CONFIG = {
  codec: "opus",
  sampleRate: TARGET_SAMPLE_RATE,
  numberOfChannels: 1,
  bitrate: 32000,
  bitrateMode: "constant",
} as const;

/**
 * Samples handed to the encoder at once (two frames): what is still held at a stop is encoded
 * then, and the engine's encoder costs about as much per second of audio whatever the batch.
 */
export const ENCODE_BATCH_SAMPLES = 640;
/** At a stop, how long the encoder may go without delivering a packet before the WAV is sent instead. */
export const ENCODER_STALL_LIMIT_MS = 3000;
/** 20 ms, the engines' default frame, until a packet says otherwise. */
const DEFAULT_FRAME_SAMPLES = 320;
/** libopus's look-ahead in 48 kHz samples, where the encoder gives no header. */
const DEFAULT_PRE_SKIP = 312;

export interface EncodedAudioChunkLike {
  readonly byteLength: number;
  copyTo(destination: Uint8Array): void;
}

export interface EncodedAudioChunkMetadataLike {
  decoderConfig?: { description?: AllowSharedBufferSource };
}

export interface AudioEncoderLike {
  /** "unconfigured", "configured" or "closed" (an engine's error closes it). */
  readonly state?: string;
  configure(config: typeof OPUS_ENCODER_CONFIG): void;
  encode(data: AudioDataLike): void;
  flush(): Promise<void>;
  /** Drops the work under way (a pending flush rejects) and leaves it to be configured again. */
  reset(): void;
  close(): void;
}

export interface AudioDataLike {
  close(): void;
}

export interface AudioDataInit {
  format: "f32";
  sampleRate: number;
  numberOfFrames: number;
  numberOfChannels: number;
  timestamp: number;
  data: Float32Array;
}

/** The slice of WebCodecs the encoder uses, so tests can hand in a fake one. */
export interface WebCodecsLike {
  isConfigSupported(config: typeof OPUS_ENCODER_CONFIG): Promise<{ supported?: boolean }>;
  createEncoder(init: {
    output: (chunk: EncodedAudioChunkLike, meta?: EncodedAudioChunkMetadataLike) => void;
    error: (error: unknown) => void;
  }): AudioEncoderLike;
  createAudioData(init: AudioDataInit): AudioDataLike;
}

export function defaultWebCodecs(): WebCodecsLike | null {
  if (typeof AudioEncoder === "undefined" || typeof AudioData === "undefined") return null;
  return {
    isConfigSupported: (config) => AudioEncoder.isConfigSupported(config),
    createEncoder: (init) => new AudioEncoder(init as AudioEncoderInit) as unknown as AudioEncoderLike,
    createAudioData: (init) => new AudioData(init as unknown as globalThis.AudioDataInit),
  };
}

let muxerModule: Promise<typeof import("./webmOpusMuxer")> | null = null;
// the muxer is a lazy chunk: the page starts without it, and it is loaded before a dictation
const loadMuxerModule = () => (muxerModule ??= import("./webmOpusMuxer"));

export const defaultCreateOpusMuxer: CreateOpusMuxer = async (description) =>
  (await loadMuxerModule()).createWebmOpusMuxer(description);

/**
 * The length of an Opus packet in 48 kHz samples, from its table-of-contents byte (RFC 6716,
 * 3.1); 0 for a packet that is not valid Opus. The engines' own packet times are not to be
 * trusted (WebKitGTK reported 21.3 ms for 20-ms packets).
 */
export function opusPacketSamples(packet: Uint8Array): number {
  if (packet.length < 1) return 0;
  const toc = packet[0];
  const config = toc >> 3;
  let frame: number;
  if (config < 12) frame = [480, 960, 1920, 2880][config & 3];
  else if (config < 16) frame = (config & 1) === 0 ? 480 : 960;
  else frame = [120, 240, 480, 960][config & 3];
  const code = toc & 3;
  let frames: number;
  if (code === 0) frames = 1;
  else if (code !== 3) frames = 2;
  else {
    if (packet.length < 2) return 0;
    frames = packet[1] & 0x3f;
  }
  const total = frame * frames;
  return frames === 0 || total > 5760 ? 0 : total;
}

/** The identification header of a mono 16 kHz Opus stream (RFC 7845, 5.1). */
export function opusHead(preSkip = DEFAULT_PRE_SKIP): Uint8Array {
  const head = new Uint8Array(19);
  head.set([0x4f, 0x70, 0x75, 0x73, 0x48, 0x65, 0x61, 0x64, 1, 1]);
  const view = new DataView(head.buffer);
  view.setUint16(10, preSkip, true);
  view.setUint32(12, TARGET_SAMPLE_RATE, true);
  return head;
}

function bytesOf(source: AllowSharedBufferSource | undefined): Uint8Array | null {
  if (!source) return null;
  if (source instanceof ArrayBuffer || (typeof SharedArrayBuffer !== "undefined" && source instanceof SharedArrayBuffer)) {
    return new Uint8Array(source.slice(0));
  }
  if (ArrayBuffer.isView(source)) return new Uint8Array(source.buffer.slice(source.byteOffset, source.byteOffset + source.byteLength));
  return null;
}

function preSkipOf(head: Uint8Array): number {
  return head.length >= 12 ? head[10] | (head[11] << 8) : DEFAULT_PRE_SKIP;
}

export interface OpusEncodingOptions {
  codecs?: WebCodecsLike | null;
  createMuxer?: CreateOpusMuxer;
  timer?: TimeoutTimer;
}

export interface OpusEncoding {
  /**
   * Asks the engine once whether it encodes Opus at 16 kHz mono, loads the muxer and runs the
   * engine's encoder once on a frame of silence (its first use set its pipeline up for over a
   * second); true where recordings are encoded.
   */
  prepare(): Promise<boolean>;
  /** A new recording's encoder; null where the engine has none. */
  start(): RecordingEncoder | null;
}

export function createOpusEncoding(options: OpusEncodingOptions = {}): OpusEncoding {
  const codecs = options.codecs === undefined ? defaultWebCodecs() : options.codecs;
  const createMuxer = options.createMuxer ?? defaultCreateOpusMuxer;
  const timer = options.timer ?? defaultTimeoutTimer;
  let supported: Promise<boolean> | null = null;
  let known: boolean | null = null;

  const probe = (): Promise<boolean> => {
    if (!codecs) return Promise.resolve(false);
    supported ??= (async () => {
      try {
        const answer = await codecs.isConfigSupported(OPUS_ENCODER_CONFIG);
        known = answer.supported === true;
      } catch {
        known = false;
      }
      return known;
    })();
    return supported;
  };

  const warmUp = async () => {
    if (createMuxer === defaultCreateOpusMuxer) void loadMuxerModule().catch(() => {});
    const session = start();
    session?.push(new Float32Array(DEFAULT_FRAME_SAMPLES));
    await session?.finish();
  };

  const pool = codecs ? createEncoderPool(codecs) : null;
  const start = (): RecordingEncoder | null => {
    if (!codecs || !pool || known === false) return null;
    return createRecordingEncoder(codecs, pool, probe(), createMuxer, timer);
  };

  let preparing: Promise<boolean> | null = null;
  return {
    prepare() {
      preparing ??= probe().then(async (ok) => {
        if (ok) await warmUp().catch(() => {});
        return ok;
      });
      return preparing;
    },
    start,
  };
}

interface EncoderHandlers {
  output: (chunk: EncodedAudioChunkLike, meta?: EncodedAudioChunkMetadataLike) => void;
  error: () => void;
}

/** An engine encoder whose packets go to the recording that holds it, and nowhere in between. */
interface PooledEncoder {
  readonly encoder: AudioEncoderLike;
  owner: EncoderHandlers | null;
}

interface EncoderPool {
  /** A configured encoder for a recording; throws where the engine refuses one. */
  take(handlers: EncoderHandlers): PooledEncoder;
  /** The recording is done with it: reset, it waits for the next one. */
  giveBack(pooled: PooledEncoder): void;
  /** It failed: closed, and the next recording gets a new one. */
  discard(pooled: PooledEncoder): void;
}

function closeQuietly(encoder: AudioEncoderLike) {
  try {
    encoder.close();
  } catch {
    // already closed
  }
}

/**
 * One engine encoder for the page's recordings, reset and configured again for each: a new one
 * a dictation left a pipeline of the engine in the web process each time. A recording that
 * overlaps another (a start while the last one still encodes) gets one of its own.
 */
function createEncoderPool(codecs: WebCodecsLike): EncoderPool {
  let idle: PooledEncoder | null = null;
  // the description of the last stream, for an engine that gives it only once per encoder
  let lastDescription: AllowSharedBufferSource | undefined;
  const create = (): PooledEncoder => {
    const pooled: PooledEncoder = {
      owner: null,
      encoder: codecs.createEncoder({
        output: (chunk, meta) => {
          const description = meta?.decoderConfig?.description;
          if (description) lastDescription = bytesOf(description) ?? undefined;
          pooled.owner?.output(chunk, description ? meta : { decoderConfig: { description: lastDescription } });
        },
        error: () => pooled.owner?.error(),
      }),
    };
    return pooled;
  };
  const configure = (pooled: PooledEncoder, handlers: EncoderHandlers) => {
    pooled.encoder.configure(OPUS_ENCODER_CONFIG);
    pooled.owner = handlers;
    return pooled;
  };
  return {
    take(handlers) {
      const reused = idle;
      idle = null;
      if (reused && reused.encoder.state !== "closed") {
        try {
          return configure(reused, handlers);
        } catch {
          closeQuietly(reused.encoder);
        }
      }
      const fresh = create();
      try {
        return configure(fresh, handlers);
      } catch (error) {
        closeQuietly(fresh.encoder);
        throw error;
      }
    },
    giveBack(pooled) {
      pooled.owner = null;
      if (idle || pooled.encoder.state === "closed") {
        closeQuietly(pooled.encoder);
        return;
      }
      try {
        pooled.encoder.reset();
      } catch {
        closeQuietly(pooled.encoder);
        return;
      }
      idle = pooled;
    },
    discard(pooled) {
      pooled.owner = null;
      closeQuietly(pooled.encoder);
    },
  };
}

function concat(parts: Float32Array[], length: number): Float32Array {
  if (parts.length === 1) return parts[0];
  const all = new Float32Array(length);
  let at = 0;
  for (const part of parts) {
    all.set(part, at);
    at += part.length;
  }
  return all;
}

function createRecordingEncoder(
  codecs: WebCodecsLike,
  pool: EncoderPool,
  supported: Promise<boolean>,
  createMuxer: CreateOpusMuxer,
  timer: TimeoutTimer,
): RecordingEncoder {
  let pooled: PooledEncoder | null = null;
  let encoder: AudioEncoderLike | null = null;
  let failed = false;
  let ended = false;
  // samples not yet handed to the encoder (all of them until it is configured)
  let held: Float32Array[] = [];
  let heldLength = 0;
  let encodedSamples = 0;
  // 48 kHz samples of the packets so far: the next packet's time
  let packetsEnd = 0;
  let frameSamples = DEFAULT_FRAME_SAMPLES;
  let preSkip = DEFAULT_PRE_SKIP;
  let muxer: Promise<OpusMuxer> | null = null;
  let muxing: Promise<void> = Promise.resolve();
  let onPacketWhileFinishing: (() => void) | null = null;
  // at a stop: the 48 kHz time at which every frame handed in has come out as a packet
  let lastPacketEnd = Infinity;
  let signalAllOut: () => void = () => {};
  const allOut = new Promise<void>((resolve) => (signalAllOut = resolve));
  let signalFailure: () => void = () => {};
  const failure = new Promise<void>((resolve) => (signalFailure = resolve));

  /** Lets go of the engine's encoder: kept for the next recording, or closed after a failure. */
  const releaseEncoder = () => {
    const current = pooled;
    pooled = null;
    encoder = null;
    if (!current) return;
    if (failed) pool.discard(current);
    else pool.giveBack(current);
  };
  const fail = () => {
    if (failed) return;
    failed = true;
    held = [];
    heldLength = 0;
    releaseEncoder();
    signalFailure();
  };

  const onPacket = (chunk: EncodedAudioChunkLike, meta?: EncodedAudioChunkMetadataLike) => {
    if (failed || ended) return;
    const packet = new Uint8Array(chunk.byteLength);
    chunk.copyTo(packet);
    const samples = opusPacketSamples(packet);
    if (samples === 0) {
      fail();
      return;
    }
    if (!muxer) {
      const head = bytesOf(meta?.decoderConfig?.description) ?? opusHead();
      preSkip = preSkipOf(head);
      frameSamples = Math.max(1, Math.round(samples / 3));
      muxer = createMuxer(head);
      // a failure to load or start shows at the next packet; it must not go unhandled meanwhile
      muxer.catch(() => fail());
    }
    const timestampUs = Math.round((packetsEnd * 1e6) / 48000);
    const durationUs = Math.round((samples * 1e6) / 48000);
    packetsEnd += samples;
    const target = muxer;
    muxing = muxing.then(async () => {
      if (failed) return;
      try {
        await (await target).add(packet, timestampUs, durationUs);
      } catch {
        fail();
      }
    });
    onPacketWhileFinishing?.();
    if (packetsEnd >= lastPacketEnd) signalAllOut();
  };

  const encodeHeld = (all: boolean) => {
    if (!encoder || failed || heldLength === 0 || (!all && heldLength < ENCODE_BATCH_SAMPLES)) return;
    const samples = concat(held, heldLength);
    held = [];
    heldLength = 0;
    let data: AudioDataLike | null = null;
    try {
      data = codecs.createAudioData({
        format: "f32",
        sampleRate: TARGET_SAMPLE_RATE,
        numberOfFrames: samples.length,
        numberOfChannels: 1,
        timestamp: Math.round((encodedSamples * 1e6) / TARGET_SAMPLE_RATE),
        data: samples,
      });
      encoder.encode(data);
    } catch {
      fail();
    } finally {
      data?.close();
    }
    encodedSamples += samples.length;
  };

  const configured = supported.then(
    (ok) => {
      if (ended || failed) return;
      if (!ok) {
        fail();
        return;
      }
      try {
        pooled = pool.take({ output: onPacket, error: () => fail() });
        encoder = pooled.encoder;
      } catch {
        fail();
        return;
      }
      encodeHeld(false);
    },
    () => fail(),
  );

  return {
    push(samples) {
      if (failed || ended || samples.length === 0) return;
      held.push(samples);
      heldLength += samples.length;
      encodeHeld(false);
    },
    async finish() {
      if (ended) return null;
      await configured;
      if (failed || !encoder) {
        ended = true;
        return null;
      }
      // the last frame and the encoder's look-ahead, in silence: the engine drops a partial frame
      const total = encodedSamples + heldLength;
      const lookAhead = Math.ceil(preSkip / 3);
      const padded = Math.ceil((total + lookAhead) / frameSamples) * frameSamples;
      if (padded > total) {
        held.push(new Float32Array(padded - total));
        heldLength += padded - total;
      }
      encodeHeld(true);
      // The engine's encoder puts out a packet per whole frame as it goes; once the last one is
      // out the file is complete, without the flush's drain of its pipeline (10 ms and more on
      // WebKitGTK). The flush still ends the wait where an engine holds a frame back.
      lastPacketEnd = encodedSamples * 3;
      if (packetsEnd >= lastPacketEnd) signalAllOut();
      // only an encoder that stops delivering is given up on, however slowly it works
      let stall: unknown = null;
      const arm = () => {
        if (stall !== null) timer.clearTimeout(stall);
        stall = timer.setTimeout(fail, ENCODER_STALL_LIMIT_MS);
      };
      onPacketWhileFinishing = arm;
      arm();
      try {
        const flushing = encoder ? encoder.flush() : Promise.resolve();
        // a flush cut short by the close below is not a failure of the file already made
        await Promise.race([flushing.catch(() => (ended ? undefined : fail())), allOut, failure]);
        await Promise.race([muxing, failure]);
        if (failed || !muxer) return null;
        const bytes = await Promise.race([muxer.then((m) => m.finish()), failure.then(() => null)]);
        if (failed || !bytes) return null;
        return new Blob([bytes as BlobPart], { type: OPUS_WEBM_MIME_TYPE });
      } catch {
        fail();
        return null;
      } finally {
        ended = true;
        onPacketWhileFinishing = null;
        if (stall !== null) timer.clearTimeout(stall);
        releaseEncoder();
      }
    },
    abort() {
      ended = true;
      held = [];
      heldLength = 0;
      releaseEncoder();
      signalFailure();
    },
  };
}
