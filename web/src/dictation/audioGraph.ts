// The slice of Web Audio the capture modules use, so tests can hand in a fake graph.

export interface AudioNodeLike {
  connect(destination: unknown): unknown;
  disconnect(): void;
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

export interface AudioContextLike {
  readonly sampleRate: number;
  readonly destination: unknown;
  createMediaStreamSource(stream: MediaStream): AudioNodeLike;
  createScriptProcessor(bufferSize: number, inputs: number, outputs: number): ScriptProcessorLike;
  createAnalyser(): AnalyserLike;
  resume?(): Promise<void>;
  close(): Promise<void>;
}

export type AudioContextFactory = () => AudioContextLike;

export const defaultAudioContextFactory: AudioContextFactory = () =>
  new AudioContext() as unknown as AudioContextLike;

/**
 * No user gesture precedes a hotkey start, so a context may begin suspended; resume it
 * explicitly and ignore a refusal (the graph then simply stays silent).
 */
export function resumeContext(context: AudioContextLike): void {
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

export interface SharedAudioContext {
  /** Hands out the one context; closing a handed-out context only lets go of it. */
  factory: AudioContextFactory;
  /** Closes the context for good (the window goes away); a later use opens a new one. */
  dispose(): void;
}

/**
 * One running context for every capture of the page. WebKitGTK's audio output does not come
 * back after a few contexts were closed, or one was suspended and resumed: the graph then
 * delivers no more blocks. So the context is opened once and stays running; each dictation
 * connects its own nodes and disconnects them at its end.
 */
export function createSharedAudioContext(base: AudioContextFactory): SharedAudioContext {
  let context: AudioContextLike | null = null;
  const handle = (): AudioContextLike => {
    if (!context) context = base();
    const ctx = context;
    return {
      get sampleRate() {
        return ctx.sampleRate;
      },
      get destination() {
        return ctx.destination;
      },
      createMediaStreamSource: (stream) => ctx.createMediaStreamSource(stream),
      createScriptProcessor: (bufferSize, inputs, outputs) => ctx.createScriptProcessor(bufferSize, inputs, outputs),
      createAnalyser: () => ctx.createAnalyser(),
      resume: () => ctx.resume?.() ?? Promise.resolve(),
      close: () => Promise.resolve(),
    };
  };
  return {
    factory: handle,
    dispose() {
      closeQuietly(context);
      context = null;
    },
  };
}
