// The WebM muxer of Opus recordings; a lazy chunk of its own (see opusEncoding).

import { BufferTarget, EncodedAudioPacketSource, EncodedPacket, Output, WebMOutputFormat } from "mediabunny";
import type { OpusMuxer } from "./captureTypes";
import { TARGET_SAMPLE_RATE } from "./wavEncoding";

export async function createWebmOpusMuxer(description: Uint8Array): Promise<OpusMuxer> {
  const target = new BufferTarget();
  const output = new Output({ format: new WebMOutputFormat(), target });
  const source = new EncodedAudioPacketSource("opus");
  output.addAudioTrack(source);
  await output.start();
  let first = true;
  return {
    async add(packet, timestampUs, durationUs) {
      const meta = first
        ? { decoderConfig: { codec: "opus", sampleRate: TARGET_SAMPLE_RATE, numberOfChannels: 1, description } }
        : undefined;
      first = false;
      await source.add(new EncodedPacket(packet, "key", timestampUs / 1e6, durationUs / 1e6), meta);
    },
    async finish() {
      await output.finalize();
      if (!target.buffer) throw new Error("the muxer wrote nothing");
      return new Uint8Array(target.buffer);
    },
  };
}
