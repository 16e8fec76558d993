// The desktop's microphone, captured by the native core and streamed to the page as 16 kHz mono
// samples, behind the same pieces the capture modules take from the web engine: a stream from
// `getUserMedia` and an audio context whose source, tap, analyser and script processor hand on
// those samples. WebKitGTK keeps a thread and a descriptor of every audio context that ran a
// worklet, even after close(): a context a dictation left each one behind for good. Here no
// engine audio is made at all, and the encoder and everything after it stay as they are.

import type { Invoke, Listen, ShellEvent } from "../shell/bridge";
import { nativeCall } from "../shell/commands";
import type {
  AnalyserLike,
  AudioContextFactory,
  AudioContextLike,
  AudioNodeLike,
  BlockHandler,
  PcmTapLike,
  ScriptProcessorLike,
} from "./audioGraph";
import type { GetUserMedia } from "./microphone";

export const NATIVE_SAMPLE_RATE = 16000;

export interface NativeMicrophoneDeps {
  invoke: Invoke;
  listen: Listen;
}

export interface NativeMicrophone {
  getUserMedia: GetUserMedia;
  audioContextFactory: AudioContextFactory;
}

interface AudioPayload {
  id: number;
  seq: number;
  samples: string;
}

interface EndedPayload {
  id: number;
  error?: string;
}

/** Where a stream's samples go: a tap, an analyser or a script processor. */
interface Sink {
  push(samples: Float32Array): void;
  /** The stream ended: nothing more comes. */
  ended?(): void;
}

interface Capture {
  id: number;
  track: NativeTrack;
  sinks: Set<Sink>;
  /** What arrived before anything listened: the recording's graph is built after the open. */
  preroll: Float32Array[] | null;
  lastSeq: number;
  /** While a drain's answer is on its way: batches captured after it wait for its samples. */
  draining: number;
  heldBack: { seq: number; samples: Float32Array }[];
  /** Drains waiting for the events up to their seq. */
  waiting: { seq: number; done: () => void }[];
}

function decodeSamples(base64: string): Float32Array {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length - (text.length % 4));
  for (let i = 0; i < bytes.length; i++) bytes[i] = text.charCodeAt(i);
  const view = new DataView(bytes.buffer);
  const samples = new Float32Array(bytes.length / 4);
  for (let i = 0; i < samples.length; i++) samples[i] = view.getFloat32(i * 4, true);
  return samples;
}

class NativeTrack {
  readonly kind = "audio";
  readyState: "live" | "ended" = "live";
  private listeners = new Set<() => void>();
  constructor(private readonly onStop: () => void) {}
  stop() {
    if (this.readyState === "ended") return;
    this.readyState = "ended";
    this.onStop();
  }
  addEventListener(type: string, listener: () => void) {
    if (type === "ended") this.listeners.add(listener);
  }
  removeEventListener(type: string, listener: () => void) {
    if (type === "ended") this.listeners.delete(listener);
  }
  /** The native side lost the microphone. */
  end() {
    if (this.readyState === "ended") return;
    this.readyState = "ended";
    for (const listener of [...this.listeners]) listener();
  }
}

/** The error a web engine gives for the same cause, so the page's texts stay the same. */
function openError(error: unknown): DOMException {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  const name = /no default microphone/i.test(text) ? "NotFoundError" : "NotReadableError";
  return new DOMException(text, name);
}

export function createNativeMicrophone(deps: NativeMicrophoneDeps): NativeMicrophone {
  const call = nativeCall(deps.invoke);
  const captures = new Map<number, Capture>();
  const ofStream = new WeakMap<MediaStream, Capture>();
  // events that overtook the answer of their open
  const early = new Map<number, AudioPayload[]>();
  let listening: Promise<void> | null = null;

  const deliver = (capture: Capture, samples: Float32Array) => {
    if (capture.preroll) capture.preroll.push(samples);
    else for (const sink of [...capture.sinks]) sink.push(samples);
  };
  const settleWaiting = (capture: Capture, all = false) => {
    const due = capture.waiting.filter((w) => all || w.seq <= capture.lastSeq);
    capture.waiting = capture.waiting.filter((w) => !due.includes(w));
    due.forEach((w) => w.done());
  };
  const onAudio = (payload: AudioPayload) => {
    const capture = captures.get(payload.id);
    if (!capture) {
      const held = early.get(payload.id) ?? [];
      held.push(payload);
      early.set(payload.id, held);
      return;
    }
    if (payload.seq <= capture.lastSeq) return;
    capture.lastSeq = payload.seq;
    const samples = decodeSamples(payload.samples);
    if (capture.draining > 0) capture.heldBack.push({ seq: payload.seq, samples });
    else deliver(capture, samples);
    settleWaiting(capture);
  };
  const forget = (capture: Capture) => {
    captures.delete(capture.id);
    early.delete(capture.id);
    settleWaiting(capture, true);
    for (const sink of [...capture.sinks]) sink.ended?.();
  };

  // A failed listen is tried again at the next open, without a second handler of the one that
  // took: kept, its rejection left the core's microphone unusable until the page was reloaded.
  const listenOnce = () => {
    listening ??= Promise.allSettled([
      deps.listen<AudioPayload>("murvo:microphone-audio", (event: ShellEvent<AudioPayload>) => onAudio(event.payload)),
      deps.listen<EndedPayload>("murvo:microphone-ended", (event: ShellEvent<EndedPayload>) => {
        const capture = captures.get(event.payload.id);
        if (!capture) return;
        forget(capture);
        capture.track.end();
      }),
    ]).then((outcomes) => {
      const failure = outcomes.find((outcome) => outcome.status === "rejected");
      if (!failure) return;
      for (const outcome of outcomes) {
        if (outcome.status !== "fulfilled") continue;
        try {
          outcome.value();
        } catch {
          // already gone
        }
      }
      listening = null;
      throw failure.reason;
    });
    return listening;
  };

  /** Hands the stream's samples the native side still holds to its sinks, in order. */
  const drain = async (capture: Capture) => {
    if (!captures.has(capture.id)) return;
    capture.draining++;
    let answer: { seq?: unknown; samples?: unknown } = {};
    try {
      answer = (await call("murvo_microphone_drain", { id: capture.id })) ?? {};
    } catch {
      // closed meanwhile: nothing more to come
    }
    const seq = typeof answer.seq === "number" ? answer.seq : capture.lastSeq;
    if (seq > capture.lastSeq && captures.has(capture.id)) await new Promise<void>((done) => capture.waiting.push({ seq, done }));
    // the batches up to the drain, its samples, then those captured after it
    const held = capture.heldBack;
    capture.heldBack = [];
    capture.draining--;
    for (const batch of held) if (batch.seq <= seq) deliver(capture, batch.samples);
    if (typeof answer.samples === "string" && answer.samples !== "") deliver(capture, decodeSamples(answer.samples));
    for (const batch of held) if (batch.seq > seq) deliver(capture, batch.samples);
  };

  const getUserMedia: GetUserMedia = async () => {
    try {
      await listenOnce();
    } catch (error) {
      throw openError(error);
    }
    let opened: { id?: unknown };
    try {
      opened = (await call("murvo_microphone_open")) ?? {};
    } catch (error) {
      throw openError(error);
    }
    if (typeof opened.id !== "number") throw openError("the microphone gave no stream");
    const id = opened.id;
    const track = new NativeTrack(() => {
      const capture = captures.get(id);
      if (capture) forget(capture);
      void call("murvo_microphone_close", { id }).catch(() => {});
    });
    const capture: Capture = { id, track, sinks: new Set(), preroll: [], lastSeq: 0, draining: 0, heldBack: [], waiting: [] };
    captures.set(id, capture);
    const stream = { id: `native-${id}`, active: true, getTracks: () => [track], getAudioTracks: () => [track] } as unknown as MediaStream;
    ofStream.set(stream, capture);
    for (const payload of early.get(id) ?? []) onAudio(payload);
    // Ids only grow and an open's answer comes before its batches: what is held for an id up to
    // this one is a closed stream's last batch, which would otherwise stay for good.
    for (const held of [...early.keys()]) if (held <= id) early.delete(held);
    return stream;
  };

  const audioContextFactory: AudioContextFactory = () => {
    let closed = false;
    const streamsOf = new Map<Sink, Set<Capture>>();
    const attach = (capture: Capture, sink: Sink) => {
      if (closed) return;
      capture.sinks.add(sink);
      let set = streamsOf.get(sink);
      if (!set) streamsOf.set(sink, (set = new Set()));
      set.add(capture);
      const preroll = capture.preroll;
      capture.preroll = null;
      for (const samples of preroll ?? []) sink.push(samples);
    };
    const detach = (capture: Capture, sink: Sink) => {
      capture.sinks.delete(sink);
      streamsOf.get(sink)?.delete(capture);
    };
    const sinkOf = (destination: unknown): Sink | null =>
      destination && typeof (destination as Sink).push === "function" ? (destination as Sink) : null;

    const context: AudioContextLike = {
      sampleRate: NATIVE_SAMPLE_RATE,
      // the sound server's samples as it gave them: a hole in its stream is skipped, never zeroed
      noUnderruns: true,
      state: "running",
      destination: { kind: "destination" },
      createMediaStreamSource(stream) {
        const capture = ofStream.get(stream);
        if (!capture) throw new DOMException("Not a stream of the desktop's microphone", "NotSupportedError");
        const targets = new Set<Sink>();
        const node: AudioNodeLike = {
          connect(destination) {
            const sink = sinkOf(destination);
            if (sink) {
              targets.add(sink);
              attach(capture, sink);
            }
            return destination;
          },
          disconnect(destination) {
            const sink = destination === undefined ? null : sinkOf(destination);
            for (const target of sink ? [sink] : [...targets]) {
              targets.delete(target);
              detach(capture, target);
            }
          },
        };
        return node;
      },
      createScriptProcessor(): ScriptProcessorLike {
        const processor: ScriptProcessorLike & Sink = {
          onaudioprocess: null,
          push(samples) {
            processor.onaudioprocess?.({ inputBuffer: { getChannelData: () => samples } });
          },
          connect: (destination) => destination,
          disconnect: () => {},
        };
        return processor;
      },
      createAnalyser(): AnalyserLike {
        let recent = new Float32Array(0);
        const analyser: AnalyserLike & Sink = {
          fftSize: 2048,
          push(samples) {
            const all = new Float32Array(recent.length + samples.length);
            all.set(recent);
            all.set(samples, recent.length);
            recent = all.slice(Math.max(0, all.length - analyser.fftSize));
          },
          // a level read after the stream's end is silence, not its last sound
          ended() {
            recent = new Float32Array(0);
          },
          getFloatTimeDomainData(buffer) {
            buffer.fill(0);
            const n = Math.min(buffer.length, recent.length);
            buffer.set(recent.subarray(recent.length - n), buffer.length - n);
          },
          connect: (destination) => destination,
          disconnect: () => {},
        };
        return analyser;
      },
      createPcmTap() {
        const sink: Sink = { push: (samples) => tap.onblock?.(samples) };
        const tap: PcmTapLike = {
          node: sink,
          onblock: null as BlockHandler | null,
          connect: () => {},
          disconnect: () => {
            tap.onblock = null;
          },
          flush: async () => {
            await Promise.all([...(streamsOf.get(sink) ?? [])].map((capture) => drain(capture)));
          },
        };
        return Promise.resolve(tap);
      },
      resume: () => Promise.resolve(),
      close: () => {
        closed = true;
        for (const [sink, set] of streamsOf) for (const capture of set) capture.sinks.delete(sink);
        streamsOf.clear();
        return Promise.resolve();
      },
    };
    return context;
  };

  return { getUserMedia, audioContextFactory };
}
