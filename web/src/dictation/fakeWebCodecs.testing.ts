// An Opus encoder for the unit tables that behaves like the engine's where it matters: it holds
// a look-ahead of 104 samples (its header's pre-skip), emits one 20-ms packet per whole frame,
// drops a partial frame at a flush, and hands its packets out only when the test releases them.
// A packet carries its frame's samples as 16-bit values behind an Opus table-of-contents byte,
// so what a file holds can be read back sample by sample.

import type {
  AudioDataInit,
  AudioEncoderLike,
  EncodedAudioChunkLike,
  EncodedAudioChunkMetadataLike,
  WebCodecsLike,
} from "./opusEncoding";
import { opusHead } from "./opusEncoding";

export const FAKE_PRE_SKIP = 312;
const LOOK_AHEAD = FAKE_PRE_SKIP / 3;
const FRAME = 320;
/** SILK wideband, 20 ms, one frame. */
const TOC_20_MS = 0x48;

export function fakePacket(samples: Float32Array): Uint8Array {
  const packet = new Uint8Array(1 + 2 * samples.length);
  packet[0] = TOC_20_MS;
  const view = new DataView(packet.buffer);
  samples.forEach((s, i) => view.setInt16(1 + 2 * i, Math.round(s * 32767), true));
  return packet;
}

export function samplesOfFakePacket(packet: Uint8Array): number[] {
  const view = new DataView(packet.buffer, packet.byteOffset, packet.byteLength);
  return Array.from({ length: (packet.length - 1) / 2 }, (_, i) => view.getInt16(1 + 2 * i, true));
}

export class FakeAudioEncoder implements AudioEncoderLike {
  configured = false;
  closed = false;
  state = "unconfigured";
  resets = 0;
  /** The stream's header only with the first packet the encoder ever makes, not after a reset. */
  headerOnce = false;
  /** Each encode call's frame count and timestamp. */
  calls: { frames: number; timestamp: number }[] = [];
  /** Packets made but not yet handed out. */
  pending: { chunk: EncodedAudioChunkLike; meta?: EncodedAudioChunkMetadataLike }[] = [];
  /** A flush in progress waits for the test to release the packets. */
  private flushing: (() => void) | null = null;
  private rejectFlush: ((error: unknown) => void) | null = null;
  private stream: number[] = new Array(LOOK_AHEAD).fill(0);
  private sent = 0;
  failEncode = false;
  failConfigure = false;
  /** A flush that never ends, as a stalled engine's. */
  hangFlush = false;
  /** A flush whose packets come only when the test releases them. */
  manualFlush = false;

  constructor(
    private readonly init: {
      output: (chunk: EncodedAudioChunkLike, meta?: EncodedAudioChunkMetadataLike) => void;
      error: (error: unknown) => void;
    },
  ) {}

  configure() {
    if (this.state === "closed") throw new DOMException("closed", "InvalidStateError");
    if (this.failConfigure) throw new Error("not supported");
    this.configured = true;
    this.state = "configured";
  }

  encode(data: unknown) {
    if (this.state !== "configured") throw new DOMException(this.state, "InvalidStateError");
    if (this.failEncode) throw new Error("encode refused");
    const init = (data as { init: AudioDataInit }).init;
    this.calls.push({ frames: init.numberOfFrames, timestamp: init.timestamp });
    this.stream.push(...Array.from(init.data));
    while (this.stream.length >= FRAME) {
      const frame = Float32Array.from(this.stream.splice(0, FRAME));
      const packet = fakePacket(frame);
      const meta = this.sent++ === 0 ? { decoderConfig: { description: opusHead(FAKE_PRE_SKIP) } } : undefined;
      this.pending.push({ chunk: { byteLength: packet.length, copyTo: (d: Uint8Array) => d.set(packet) }, meta });
    }
  }

  /** Hands out the packets made so far (all, or the first `count`). */
  release(count = this.pending.length) {
    for (const { chunk, meta } of this.pending.splice(0, count)) this.init.output(chunk, meta);
    if (this.pending.length === 0 && this.flushing) {
      const done = this.flushing;
      this.flushing = null;
      this.rejectFlush = null;
      done();
    }
  }

  flush() {
    // the partial frame is dropped, as the engine's encoder does
    this.stream = [];
    if (this.hangFlush) return new Promise<void>((_resolve, reject) => (this.rejectFlush = reject));
    return new Promise<void>((resolve, reject) => {
      this.flushing = resolve;
      this.rejectFlush = reject;
      if (this.pending.length === 0) this.release();
      // the engine delivers the rest on its own time
      else if (!this.manualFlush) setTimeout(() => this.release(), 0);
    });
  }

  /** As the engine's: the work under way is dropped, a flush rejects, and a new stream begins. */
  reset() {
    if (this.state === "closed") throw new DOMException("closed", "InvalidStateError");
    this.resets++;
    this.pending = [];
    this.stream = new Array(LOOK_AHEAD).fill(0);
    if (!this.headerOnce) this.sent = 0;
    this.configured = false;
    this.state = "unconfigured";
    const reject = this.rejectFlush;
    this.flushing = null;
    this.rejectFlush = null;
    reject?.(new DOMException("reset", "AbortError"));
  }

  /** A packet the engine hands out late, after the work it belonged to was dropped. */
  stray(samples: Float32Array) {
    const packet = fakePacket(samples);
    this.init.output({ byteLength: packet.length, copyTo: (d: Uint8Array) => d.set(packet) });
  }

  error(error: unknown) {
    this.state = "closed";
    this.init.error(error);
  }

  close() {
    this.closed = true;
    this.state = "closed";
  }
}

export class FakeWebCodecs implements WebCodecsLike {
  encoders: FakeAudioEncoder[] = [];
  supported = true;
  /** Answers the support question only when the test says so. */
  private answers: (() => void)[] = [];
  holdSupportAnswer = false;
  /** Encoders hand out their packets as soon as they are made. */
  autoRelease = false;
  configure?: (encoder: FakeAudioEncoder) => void;

  isConfigSupported() {
    return new Promise<{ supported: boolean }>((resolve) => {
      const answer = () => resolve({ supported: this.supported });
      if (this.holdSupportAnswer) this.answers.push(answer);
      else answer();
    });
  }

  answerSupport() {
    this.holdSupportAnswer = false;
    this.answers.splice(0).forEach((answer) => answer());
  }

  createEncoder(init: ConstructorParameters<typeof FakeAudioEncoder>[0]) {
    const encoder = new FakeAudioEncoder(init);
    this.configure?.(encoder);
    if (this.autoRelease) {
      const encode = encoder.encode.bind(encoder);
      encoder.encode = (data) => {
        encode(data);
        encoder.release();
      };
    }
    this.encoders.push(encoder);
    return encoder;
  }

  createAudioData(init: AudioDataInit) {
    return { init: { ...init, data: init.data.slice() }, close: () => {} };
  }

  get last() {
    return this.encoders[this.encoders.length - 1];
  }
}
