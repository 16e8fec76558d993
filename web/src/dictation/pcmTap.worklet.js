// Audio-thread side of the whole recording: posts each rendered quantum to the page with the
// context frame just after it, so a stop can tell from the context's clock whether every
// rendered sample has arrived. Posted messages queue on the page, so a busy page delays blocks
// but never loses one. A "flush" answers "flushed" once everything before it was posted.
class PcmTap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.port.onmessage = (event) => {
      if (event.data === "flush") this.port.postMessage("flushed");
    };
  }

  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (channel && channel.length > 0) {
      this.port.postMessage({ samples: channel.slice(), end: currentFrame + channel.length });
    }
    return true;
  }
}

registerProcessor("murvo-pcm-tap", PcmTap);
