// What the capture modules share (the whole recording, the heard signal, the Opus encoding and
// its muxer): a leaf, so each of them imports it and none imports another for a type.

export interface TimeoutTimer {
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const defaultTimeoutTimer: TimeoutTimer = {
  setTimeout: (handler, ms) => globalThis.setTimeout(handler, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** One recording's encoding, fed with 16 kHz mono samples. */
export interface RecordingEncoder {
  /** The samples are the encoder's to keep. */
  push(samples: Float32Array): void;
  /**
   * Encodes what is left, pads the last frame and the encoder's look-ahead with silence so no
   * sample is cut off, and gives the WebM; null when the encoding failed (the WAV is sent then).
   */
  finish(): Promise<Blob | null>;
  abort(): void;
}

/** WebM with one Opus track, built packet by packet. */
export interface OpusMuxer {
  add(packet: Uint8Array, timestampUs: number, durationUs: number): Promise<void>;
  finish(): Promise<Uint8Array>;
}

/** `description` is the track's OpusHead. */
export type CreateOpusMuxer = (description: Uint8Array) => Promise<OpusMuxer>;
