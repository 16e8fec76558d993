// Audio-thread side of the whole recording: posts the rendered samples to the page in blocks of
// 1024 frames with the context frame just after each, so a stop can tell from the context's clock
// whether every rendered sample has arrived. Posted messages queue on the page, so a busy page
// delays blocks but never loses one. A "flush" posts the partial block, then answers "flushed".
// A message per 128-frame quantum (375 a second) kept a two-core machine's page busy enough that
// the engine's audio fell behind and recordings lost part of their audio.
const BATCH = 1024;
class PcmTap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.batch = new Float32Array(BATCH);
    this.fill = 0;
    this.end = 0;
    this.port.onmessage = (event) => {
      if (event.data === "flush") {
        this.post();
        this.port.postMessage("flushed");
      }
    };
  }

  post() {
    if (this.fill === 0) return;
    this.port.postMessage({ samples: this.batch.slice(0, this.fill), end: this.end });
    this.fill = 0;
  }

  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (channel && channel.length > 0) {
      let at = 0;
      while (at < channel.length) {
        const n = Math.min(channel.length - at, BATCH - this.fill);
        this.batch.set(channel.subarray(at, at + n), this.fill);
        this.fill += n;
        at += n;
        this.end = currentFrame + at;
        if (this.fill === BATCH) this.post();
      }
    }
    return true;
  }
}

registerProcessor("murvo-pcm-tap", PcmTap);
