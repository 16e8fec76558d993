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
