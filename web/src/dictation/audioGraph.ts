// The slice of Web Audio the capture modules use, so tests can hand in a fake graph.

export interface AudioNodeLike {
  connect(destination: unknown): unknown;
  /** From one destination, or from all of them. */
  disconnect(destination?: unknown): void;
}

export interface AudioProcessingEventLike {
  inputBuffer: { getChannelData(channel: number): Float32Array };
}

export interface ScriptProcessorLike extends AudioNodeLike {
  onaudioprocess: ((event: AudioProcessingEventLike) => void) | null;
}

export interface AnalyserLike extends AudioNodeLike {
  fftSize: number;
  getFloatTimeDomainData(buffer: Float32Array): void;
}

/**
 * A block of microphone samples; `end` is the context frame just after its last sample, where
 * the engine reports it (an audio-thread tap does, a script processor does not).
 */
export type BlockHandler = (samples: Float32Array, end?: number) => void;

/** A node on the audio thread that hands its input to the page in blocks. */
export interface PcmTapLike extends AudioNodeLike {
  /** What a source connects to. */
  readonly node: unknown;
  onblock: BlockHandler | null;
  /** Resolves once every sample the graph rendered so far has reached `onblock`. */
  flush(): Promise<void>;
}

export interface AudioContextLike {
  readonly sampleRate: number;
  /** Seconds of audio the context has rendered; absent in engines that do not report it. */
  readonly currentTime?: number;
  /** "running", "suspended" or "closed"; absent in engines that do not report it. */
  readonly state?: string;
  /**
   * True where a source's samples are the sound server's as it gave them (the core's capture):
   * no render underrun leaves zeros in them, so every run of zeros is the microphone's own.
   */
  readonly noUnderruns?: boolean;
  readonly destination: unknown;
  createMediaStreamSource(stream: MediaStream): AudioNodeLike;
  createScriptProcessor(bufferSize: number, inputs: number, outputs: number): ScriptProcessorLike;
  createAnalyser(): AnalyserLike;
  /** An audio-thread tap, or null where the engine has no worklets (or refuses the module). */
  createPcmTap?(): Promise<PcmTapLike | null>;
  resume?(): Promise<void>;
  close(): Promise<void>;
}

export type AudioContextFactory = () => AudioContextLike;

const tapModules = new WeakMap<AudioContext, Promise<boolean>>();

function createWorkletTap(context: AudioContext): Promise<PcmTapLike | null> {
  if (!context.audioWorklet || typeof AudioWorkletNode === "undefined") return Promise.resolve(null);
  let loaded = tapModules.get(context);
  if (!loaded) {
    loaded = context.audioWorklet.addModule(new URL("./pcmTap.worklet.js", import.meta.url).href).then(
      () => true,
      () => false,
    );
    tapModules.set(context, loaded);
  }
  return loaded.then((ok) => {
    if (!ok) return null;
    const node = new AudioWorkletNode(context, "murvo-pcm-tap", { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
    let flushed: (() => void)[] = [];
    const tap: PcmTapLike = {
      node,
      onblock: null,
      connect: (destination) => node.connect(destination as AudioNode),
      disconnect: () => {
        node.port.onmessage = null;
        node.disconnect();
        flushed.forEach((done) => done());
        flushed = [];
      },
      flush: () =>
        new Promise<void>((resolve) => {
          flushed.push(resolve);
          node.port.postMessage("flush");
        }),
    };
    node.port.onmessage = (event: MessageEvent) => {
      if (event.data === "flushed") {
        const done = flushed.shift();
        done?.();
      } else if (event.data && event.data.samples instanceof Float32Array) {
        tap.onblock?.(event.data.samples, typeof event.data.end === "number" ? event.data.end : undefined);
      }
    };
    return tap;
  });
}

const openPageContext: AudioContextFactory = () => {
  const context = new AudioContext();
  return Object.assign(context, { createPcmTap: () => createWorkletTap(context) }) as unknown as AudioContextLike;
};

let pageContext: SharedAudioContext | null = null;

/**
 * The microphone streams one context takes before it closes with its last capture. The engine
 * keeps each stream's capture pipeline (about 6 threads and 4 descriptors) until the context
 * closes, and a quick run of dictations kept one context open: each left its pipeline until the
 * next pause. A context reused at once hears a new stream within about 150 ms where a new one
 * took a second.
 */
export const CONTEXT_MAX_STREAMS = 3;

/** Every capture of the page shares one context while any runs (see `createSharedAudioContext`). */
export const defaultAudioContextFactory: AudioContextFactory = () => {
  pageContext ??= createSharedAudioContext(openPageContext, { maxStreams: CONTEXT_MAX_STREAMS });
  return pageContext.factory();
};

/** Closes the page's context now (the window goes away). */
export function disposePageAudioContext(): void {
  pageContext?.dispose();
}

/**
 * No user gesture precedes a hotkey start, so a context may begin suspended; resume it
 * explicitly and ignore a refusal (the graph then simply stays silent). A running context is left
 * alone: on WebKitGTK a resume waits for the audio thread, which can stand still for most of a
 * second while the engine's capture starts, and the page stood still with it.
 */
export function resumeContext(context: AudioContextLike): void {
  if (context.state === "running") return;
  try {
    const pending = context.resume?.();
    if (pending && typeof pending.catch === "function") pending.catch(() => {});
  } catch {
    // a context that cannot resume yields silence, which the callers already handle
  }
}

export function closeQuietly(context: AudioContextLike | null): void {
  if (!context) return;
  try {
    const pending = context.close();
    if (pending && typeof pending.catch === "function") pending.catch(() => {});
  } catch {
    // already closed
  }
}

export function disconnectQuietly(node: AudioNodeLike | null): void {
  if (!node) return;
  try {
    node.disconnect();
  } catch {
    // already disconnected
  }
}

/** Blocks of a script processor, where the engine has no audio worklets. */
export const PROCESSOR_FRAMES = 4096;

export interface CaptureGraph {
  /** The worklet tap the blocks come through, or null for a script processor. */
  readonly tap: PcmTapLike | null;
  /** Disconnects every node and closes (lets go of) the context; later calls do nothing. */
  release(): void;
}

/**
 * Connects a microphone stream to `onBlock`: through the given worklet tap, else through a
 * script processor that writes nothing to its output (so nothing is heard). The engine may reuse
 * a block's array for the next one, so `onBlock` copies what it keeps. Throws when the engine
 * refuses a node: nothing stays connected then, and the context is still the caller's to close.
 */
export function connectCaptureGraph(
  context: AudioContextLike,
  stream: MediaStream,
  onBlock: BlockHandler,
  tap: PcmTapLike | null = null,
): CaptureGraph {
  let source: AudioNodeLike | null = null;
  let processor: ScriptProcessorLike | null = null;
  let released = false;
  const disconnect = () => {
    if (processor) processor.onaudioprocess = null;
    if (tap) tap.onblock = null;
    disconnectQuietly(processor);
    disconnectQuietly(tap);
    disconnectQuietly(source);
  };
  try {
    source = context.createMediaStreamSource(stream);
    if (tap) {
      tap.onblock = onBlock;
      source.connect(tap.node);
      tap.connect(context.destination);
    } else {
      const node = context.createScriptProcessor(PROCESSOR_FRAMES, 1, 1);
      processor = node;
      node.onaudioprocess = (event) => onBlock(event.inputBuffer.getChannelData(0));
      source.connect(node);
      node.connect(context.destination);
    }
    resumeContext(context);
  } catch (error) {
    disconnect();
    throw error;
  }
  return {
    tap,
    release() {
      if (released) return;
      released = true;
      disconnect();
      closeQuietly(context);
    },
  };
}

export interface SharedAudioContext {
  /** Hands out the one context; closing a handed-out context only lets go of it. */
  factory: AudioContextFactory;
  /** Closes the context for good (the window goes away); a later use opens a new one. */
  dispose(): void;
}

export interface IdleTimer {
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const globalIdleTimer: IdleTimer = {
  setTimeout: (handler, ms) => globalThis.setTimeout(handler, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * How long the context outlives its last user. A running context is a playback stream of the
 * sound server (the card cannot suspend, and Murvo shows as playing), so it is closed soon after
 * a capture ends (its last user lets go at the stop, before the text). A capture that follows
 * meanwhile reuses it: on WebKitGTK a fresh context and a fresh microphone together took 0.5 to
 * 2 s to deliver the microphone's first samples, a running context about 150 ms.
 */
export const CONTEXT_IDLE_CLOSE_MS = 1500;

export interface SharedAudioContextOptions {
  idleCloseMs?: number;
  timer?: IdleTimer;
  /** Once the context has taken this many streams, it closes as soon as its last user lets go. */
  maxStreams?: number;
}

/**
 * One context for the captures of the page that run at the same time (the recording, its
 * silence detector, compose), opened by the first and closed a moment after the last lets go.
 * WebKitGTK gives a suspended and resumed context's audio thread a few blocks and then stands it
 * still, so an idle context is closed, never suspended.
 */
export function createSharedAudioContext(base: AudioContextFactory, options: SharedAudioContextOptions = {}): SharedAudioContext {
  const idleCloseMs = options.idleCloseMs ?? CONTEXT_IDLE_CLOSE_MS;
  const timer = options.timer ?? globalIdleTimer;
  const maxStreams = options.maxStreams ?? Infinity;
  let context: AudioContextLike | null = null;
  let users = 0;
  let streamsTaken = 0;
  let idle: unknown = null;
  // One source node per stream, shared by its users (the recording, the silence detector): a
  // second source on the same stream starts a second capture in the engine, and WebKitGTK stood
  // its audio thread still for most of a second while it did, losing that much of the recording.
  const sources = new Map<MediaStream, { node: AudioNodeLike; users: number }>();
  const cancelIdle = () => {
    if (idle !== null) timer.clearTimeout(idle);
    idle = null;
  };
  const closeNow = () => {
    cancelIdle();
    closeQuietly(context);
    context = null;
    sources.clear();
    streamsTaken = 0;
  };
  const letGo = () => {
    users = Math.max(0, users - 1);
    if (users > 0) return;
    if (streamsTaken >= maxStreams) {
      closeNow();
      return;
    }
    if (idle !== null) return;
    idle = timer.setTimeout(() => {
      idle = null;
      if (users === 0) closeNow();
    }, idleCloseMs);
  };
  const sharedSource = (ctx: AudioContextLike, stream: MediaStream): AudioNodeLike => {
    let entry = sources.get(stream);
    if (!entry) {
      entry = { node: ctx.createMediaStreamSource(stream), users: 0 };
      sources.set(stream, entry);
      streamsTaken++;
    }
    const shared = entry;
    shared.users++;
    const targets: unknown[] = [];
    let released = false;
    return {
      connect(destination) {
        shared.node.connect(destination);
        targets.push(destination);
        return destination;
      },
      disconnect() {
        if (released) return;
        released = true;
        for (const target of targets) {
          try {
            shared.node.disconnect(target);
          } catch {
            // already disconnected
          }
        }
        if (--shared.users === 0) {
          if (sources.get(stream) === shared) sources.delete(stream);
          disconnectQuietly(shared.node);
        }
      },
    };
  };
  const handle = (): AudioContextLike => {
    cancelIdle();
    if (!context || context.state === "closed") {
      sources.clear();
      context = base();
    }
    const ctx = context;
    users++;
    let closed = false;
    return {
      get sampleRate() {
        return ctx.sampleRate;
      },
      get state() {
        return ctx.state;
      },
      get currentTime() {
        return ctx.currentTime;
      },
      get noUnderruns() {
        return ctx.noUnderruns;
      },
      get destination() {
        return ctx.destination;
      },
      createMediaStreamSource: (stream) => sharedSource(ctx, stream),
      createScriptProcessor: (bufferSize, inputs, outputs) => ctx.createScriptProcessor(bufferSize, inputs, outputs),
      createAnalyser: () => ctx.createAnalyser(),
      createPcmTap: ctx.createPcmTap ? () => ctx.createPcmTap!() : undefined,
      resume: () => ctx.resume?.() ?? Promise.resolve(),
      close: () => {
        if (!closed) {
          closed = true;
          if (context === ctx) letGo();
        }
        return Promise.resolve();
      },
    };
  };
  return {
    factory: handle,
    dispose() {
      closeNow();
      users = 0;
    },
  };
}
