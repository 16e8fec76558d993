// Audio-thread side of the whole recording: copies the input into blocks and posts them to the
// page. Posted messages queue on the page, so a busy page delays blocks but never loses one. A
// "flush" posts the partial block at once, then "flushed".
const BLOCK = 2048;

class PcmTap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.block = new Float32Array(BLOCK);
    this.fill = 0;
    this.port.onmessage = (event) => {
      if (event.data !== "flush") return;
      this.post();
      this.port.postMessage("flushed");
    };
  }

  post() {
    if (this.fill === 0) return;
    this.port.postMessage(this.block.slice(0, this.fill));
    this.fill = 0;
  }

  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (!channel) return true;
    let offset = 0;
    while (offset < channel.length) {
      const take = Math.min(BLOCK - this.fill, channel.length - offset);
      this.block.set(channel.subarray(offset, offset + take), this.fill);
      this.fill += take;
      offset += take;
      if (this.fill === BLOCK) this.post();
    }
    return true;
  }
}

registerProcessor("murvo-pcm-tap", PcmTap);
