// In-memory Web Audio graph for the unit tables: blocks are pushed by the test.

import type {
  AnalyserLike,
  AudioContextLike,
  AudioNodeLike,
  AudioProcessingEventLike,
  BlockHandler,
  PcmTapLike,
  ScriptProcessorLike,
} from "./audioGraph";

export class FakeNode implements AudioNodeLike {
  connected: unknown[] = [];
  disconnects = 0;
  /** Destinations disconnected one by one. */
  detached: unknown[] = [];
  connect(destination: unknown) {
    this.connected.push(destination);
    return destination;
  }
  disconnect(destination?: unknown) {
    this.disconnects++;
    if (destination !== undefined) this.detached.push(destination);
  }
}

export class FakeProcessor extends FakeNode implements ScriptProcessorLike {
  onaudioprocess: ((event: AudioProcessingEventLike) => void) | null = null;
  constructor(readonly bufferSize: number) {
    super();
  }
  /** Deliver one block, reusing one array the way engines do. */
  deliver(block: Float32Array) {
    this.onaudioprocess?.({ inputBuffer: { getChannelData: () => block } });
  }
}

export class FakeAnalyser extends FakeNode implements AnalyserLike {
  fftSize = 2048;
  level = 0; // constant sample value returned by the next read
  getFloatTimeDomainData(buffer: Float32Array) {
    buffer.fill(this.level);
  }
}

/**
 * An audio-thread tap whose blocks the test hands to `onblock`. Its flush answers as `onFlush`
 * does; by default never, as an audio thread that has stalled.
 */
export class FakePcmTap implements PcmTapLike {
  readonly node = { kind: "tap" };
  onblock: BlockHandler | null = null;
  flushes = 0;
  disconnects = 0;
  constructor(private readonly onFlush: () => Promise<void> = () => new Promise<void>(() => {})) {}
  connect() {}
  disconnect() {
    this.disconnects++;
  }
  flush() {
    this.flushes++;
    return this.onFlush();
  }
}

export class FakeAudioContext implements AudioContextLike {
  readonly destination = { kind: "destination" };
  processors: FakeProcessor[] = [];
  analysers: FakeAnalyser[] = [];
  sources: FakeNode[] = [];
  resumed = 0;
  closed = 0;
  /** What the engine reports; undefined like an engine that does not. */
  state: string | undefined = undefined;
  failOn: "source" | "processor" | "analyser" | null = null;
  constructor(readonly sampleRate = 48000) {}
  createMediaStreamSource(): AudioNodeLike {
    if (this.failOn === "source") throw new Error("no source");
    const node = new FakeNode();
    this.sources.push(node);
    return node;
  }
  createScriptProcessor(bufferSize: number): ScriptProcessorLike {
    if (this.failOn === "processor") throw new Error("no processor");
    const node = new FakeProcessor(bufferSize);
    this.processors.push(node);
    return node;
  }
  createAnalyser(): AnalyserLike {
    if (this.failOn === "analyser") throw new Error("no analyser");
    const node = new FakeAnalyser();
    this.analysers.push(node);
    return node;
  }
  async resume() {
    this.resumed++;
  }
  async close() {
    this.closed++;
  }
}

export const fakeStream = {} as MediaStream;
