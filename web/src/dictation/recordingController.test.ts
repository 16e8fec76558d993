import { describe, expect, it, vi } from "vitest";
import { CONTEXT_IDLE_CLOSE_MS } from "./audioGraph";
import { FakeAudioContext, FakePcmTap } from "./fakeAudio.testing";
import { FakeClock } from "./fakeClock.testing";
import { FakeRecorder } from "./fakeRecorder.testing";
import { FakeWebCodecs } from "./fakeWebCodecs.testing";
import type { DictationResult } from "./outputDispatch";
import {
  createRecordingController,
  MICROPHONE_RELEASE_AFTER_SEND_MS,
  failedChunksWarning,
  recorderTexts,
  type RecordingControllerDeps,
  type StartRequest,
} from "./recordingController";
import { gateTexts } from "./recordingGate";
import { MICROPHONE_HEARD_LIMIT_MS } from "./wholeRecording";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

interface Options {
  streaming?: boolean;
  behavior?: string;
  webm?: boolean;
  mp4?: boolean;
  micFails?: unknown;
  holdMic?: boolean;
  recordedBytes?: number;
  audioContext?: FakeAudioContext | (() => never);
  webCodecs?: FakeWebCodecs;
}

/**
 * A start on the PCM path waits for the microphone to be heard: the graph, once built, delivers
 * `first` (a voiced block; none on the recorder path).
 */
async function startHeard(
  t: { controller: { start(r: StartRequest): Promise<void> }; request: () => StartRequest; audio: FakeAudioContext },
  first: Float32Array,
  context: FakeAudioContext = t.audio,
  request: StartRequest = t.request(),
) {
  const started = t.controller.start(request);
  await settle();
  context.processors?.at(-1)?.deliver(first);
  await started;
}

const noGraph = () => {
  throw new Error("no audio graph");
};

function setup(options: Options = {}) {
  const log: string[] = [];
  const invokes: Record<string, unknown>[] = [];
  const results: DictationResult[] = [];
  const streams: { stopped: number; end: () => void }[] = [];
  const recorders: FakeRecorder[] = [];
  const clock = new FakeClock();
  clock.time = 1000;
  const mic = { pending: null as ReturnType<typeof deferred<MediaStream>> | null };
  let recording = false;
  let nativeReply: (args: Record<string, unknown>) => Promise<unknown> = async () => ({
    text: "hello world",
    provider: "fake",
    copied: false,
    warnings: ["w"],
    detectedLanguage: null,
    privacyReceipt: null,
    timings: { total_ms: 7 },
  });
  const bytes = { value: options.recordedBytes ?? 4096 };
  const audio = options.audioContext ?? new FakeAudioContext(48000);

  const deps: RecordingControllerDeps = {
    isShellRuntime: true,
    invoke: (async (cmd: string, args?: Record<string, unknown>) => {
      invokes.push({ cmd, ...args });
      return nativeReply(args ?? {});
    }) as RecordingControllerDeps["invoke"],
    blobToBase64: async (blob) => `b64:${blob.size}:${blob.type}`,
    writeClipboard: async () => {},
    setStatus: (t) => log.push(`status:${t}`),
    onError: (e, kind) => log.push(`error:${kind}:${String(e)}`),
    onNoResult: () => log.push("no-result"),
    onPartial: (t) => log.push(`partial:${t}`),
    resetTranscriptForNewSession: () => log.push("reset"),
    onRecordingStarted: (at) => {
      recording = true;
      log.push(`started:${at}`);
    },
    markRecordingStopped: () => log.push("stopped"),
    onRecordingEnded: () => {
      recording = false;
      log.push("ended");
    },
    recordChunkTiming: (_r, p) => log.push(`chunk-timing:${p}`),
    isRecordingActive: () => recording,
    requestStop: () => {
      log.push("request-stop");
      void controller.stop({ mode: "clean", outputLanguage: "English", onResult: onResult });
    },
    getStreamingEnabled: () => !!options.streaming,
    getHotkeyBehavior: () => options.behavior ?? "toggle",
    getSilenceSensitivity: () => "medium",
    getUserMedia: async () => {
      if (options.micFails !== undefined) throw options.micFails;
      const ended = new Set<() => void>();
      const stream = { stopped: 0, end: () => ended.forEach((f) => f()) };
      streams.push(stream);
      const track = {
        stop: () => stream.stopped++,
        addEventListener: (_type: string, f: () => void) => ended.add(f),
        removeEventListener: (_type: string, f: () => void) => ended.delete(f),
      };
      const real = { getTracks: () => [track] } as unknown as MediaStream;
      if (options.holdMic) {
        mic.pending = deferred<MediaStream>();
        return mic.pending.promise.then(() => real);
      }
      return real;
    },
    createMediaRecorder: (_stream, opts) => {
      const r = new FakeRecorder(opts?.mimeType ?? "", () => bytes.value);
      recorders.push(r);
      return r;
    },
    isTypeSupported: (type) => (type === "audio/webm" ? options.webm ?? true : type === "audio/mp4" ? options.mp4 ?? true : false),
    audioContextFactory: typeof audio === "function" ? audio : () => audio,
    now: clock.now,
    wallClock: () => 5_000_000 + clock.time,
    timer: clock,
    timeoutTimer: clock,
    webCodecs: options.webCodecs,
  };
  const onResult = async (r: DictationResult) => {
    results.push(r);
    log.push(`result:${r.text}`);
  };
  const request = (overrides: Partial<StartRequest> = {}): StartRequest => ({
    getBlockedStatus: () => undefined,
    customDictionary: ["Helm", "Argo"],
    inputLanguage: "auto",
    outputLanguage: "English",
    backendUrl: "http://127.0.0.1:7",
    authToken: "tok",
    transcriptionModel: "auto",
    mode: "clean",
    autoCopy: true,
    pasteBehavior: "clipboard",
    storeHistory: false,
    onResult,
    ...overrides,
  });
  const controller = createRecordingController(deps);
  const stop = () => controller.stop({ mode: "clean", outputLanguage: "English", onResult });
  return {
    controller, deps, log, invokes, results, streams, recorders, clock, mic, audio: audio as FakeAudioContext, bytes, request, stop,
    setReply: (f: typeof nativeReply) => (nativeReply = f),
    isRecording: () => recording,
  };
}

describe("single recording", () => {
  it("start, stop: one transcription with the start's settings, then the result and the end", async () => {
    const t = setup();
    await t.controller.start(t.request());
    expect(t.recorders[0].mimeType).toBe("audio/webm");
    expect(t.log).toEqual([`status:${recorderTexts.requesting}`, "reset", "started:5001000", `status:${recorderTexts.recording}`]);
    t.clock.time += 500;
    await t.stop();
    await t.stop(); // a second quick stop sends nothing more
    t.clock.time += 250; // the reply arrives 250 ms after the stop mark
    await settle();
    expect(t.invokes).toHaveLength(1);
    expect(t.invokes[0]).toEqual({
      cmd: "transcribe_microphone_audio",
      audioBase64: "b64:4096:audio/webm",
      mimeType: "audio/webm",
      mode: "clean",
      inputLanguage: "auto",
      targetLanguage: "English",
      copyToClipboard: true,
      backendUrl: "http://127.0.0.1:7",
      authToken: "tok",
      customDictionary: "Helm, Argo",
      transcriptionModel: "auto",
      storeHistory: false,
    });
    expect(t.results[0]).toEqual({
      text: "hello world",
      copied: false,
      warnings: ["w"],
      privacyReceipt: null,
      stageTimings: { sttMs: 0, meteringMs: 0, postPassMs: 0, historyMs: 0, totalMs: 7 },
      endToEndMs: 250,
      provider: "fake",
    });
    expect(t.log.slice(4)).toEqual(["stopped", "stopped", `status:${recorderTexts.transcribing}`, "result:hello world", "ended"]);
    expect(t.streams[0].stopped).toBe(1);
    expect(t.controller.canRetryLastCapture()).toBe(false);
  });

  it.each([
    ["webm recorder", { webm: true }, "audio/webm", 1],
    ["mp4-only recorder", { webm: false, mp4: true }, "audio/wav", 0],
    ["no usable type", { webm: false, mp4: false }, "audio/wav", 0],
    ["mp4-only recorder, audio graph refused", { webm: false, mp4: true, audioContext: noGraph }, "audio/mp4", 1],
    ["no type, audio graph refused", { webm: false, mp4: false, audioContext: noGraph }, "audio/webm", 1],
  ] as const)("%s: uploads %s", async (_name, options, type, recorders) => {
    const t = setup(options);
    await startHeard(t, new Float32Array(4096).fill(0.25));
    expect(t.recorders).toHaveLength(recorders);
    const stopped = t.stop();
    t.audio.processors?.[0]?.deliver(new Float32Array(4096).fill(0.25));
    await stopped;
    await settle();
    expect(t.invokes[0].mimeType).toBe(type);
  });

  it.each([
    ["direct", true, false],
    ["clipboard", false, false],
    ["clipboard", true, true],
  ] as const)("paste %s with auto-copy %s asks the native side to copy: %s", async (pasteBehavior, autoCopy, copy) => {
    const t = setup();
    await t.controller.start(t.request({ pasteBehavior, autoCopy }));
    await t.stop();
    await settle();
    expect(t.invokes[0].copyToClipboard).toBe(copy);
  });

  it("a recording under 2048 bytes is not sent", async () => {
    const t = setup({ recordedBytes: 2047 });
    await t.controller.start(t.request());
    await t.stop();
    await settle();
    expect(t.invokes).toEqual([]);
    expect(t.log.slice(-3)).toEqual([`status:${recorderTexts.tooShort}`, "no-result", "ended"]);
    expect(t.controller.canRetryLastCapture()).toBe(false);
  });

  it("a failed transcription keeps the audio; the retry sends it under its own start request", async () => {
    const t = setup();
    t.setReply(async () => Promise.reject("Transcription request failed: error sending request"));
    await t.controller.start(t.request({ mode: "translate", outputLanguage: "German" }));
    t.clock.time += 100;
    await t.stop();
    await settle();
    expect(t.log.slice(-2)).toEqual(["error:transcription:Transcription request failed: error sending request", "ended"]);
    expect(t.controller.canRetryLastCapture()).toBe(true);

    t.setReply(async () => Promise.reject("still down"));
    expect(await t.controller.retryLastCapture()).toBe(false);
    expect(t.controller.canRetryLastCapture()).toBe(true);

    t.setReply(async () => ({ text: "second try", warnings: [] }));
    t.clock.time += 1000;
    expect(await t.controller.retryLastCapture()).toBe(true);
    expect(t.invokes).toHaveLength(3);
    expect(t.invokes[2]).toMatchObject({ audioBase64: "b64:4096:audio/webm", mode: "translate", targetLanguage: "German" });
    expect(t.results[0]).toMatchObject({ text: "second try", endToEndMs: 1000, provider: null, privacyReceipt: null });
    expect(t.controller.canRetryLastCapture()).toBe(false);
    expect(await t.controller.retryLastCapture()).toBe(false);
  });

  it("a blocked gate only shows its text", async () => {
    const t = setup();
    await t.controller.start(t.request({ getBlockedStatus: () => gateTexts.readinessUnknown }));
    expect(t.log).toEqual([`status:${gateTexts.readinessUnknown}`]);
    expect(t.streams).toEqual([]);
  });

  it("a refused microphone reports kind microphone", async () => {
    const t = setup({ micFails: "NotAllowedError" });
    await t.controller.start(t.request());
    expect(t.log).toEqual([`status:${recorderTexts.requesting}`, "error:microphone:NotAllowedError"]);
  });

  it("ignores a start during a start in flight and while recording", async () => {
    const t = setup({ holdMic: true });
    const first = t.controller.start(t.request());
    await settle();
    expect(t.controller.isStartInFlight()).toBe(true);
    await t.controller.start(t.request());
    t.mic.pending!.resolve({} as MediaStream);
    await first;
    await t.controller.start(t.request());
    expect(t.streams).toHaveLength(1);
    expect(t.recorders).toHaveLength(1);
  });

  it("hold: a release during the in-flight start stops as soon as the recorder runs", async () => {
    const t = setup({ holdMic: true });
    const start = t.controller.start(t.request());
    await settle();
    t.controller.armPendingStop();
    t.mic.pending!.resolve({} as MediaStream);
    await start;
    await settle();
    expect(t.log).toContain("request-stop");
    expect(t.log.indexOf("request-stop")).toBeGreaterThan(t.log.indexOf(`status:${recorderTexts.recording}`));
    expect(t.invokes).toHaveLength(1);
    expect(t.controller.isStartInFlight()).toBe(false);
  });

  it("an old recorder still running is dropped without transcription when a new start comes", async () => {
    const t = setup();
    await t.controller.start(t.request());
    // the main window lost its recording flag (e.g. torn-down state) while the recorder ran
    t.deps.onRecordingEnded();
    await t.controller.start(t.request());
    await settle();
    expect(t.recorders).toHaveLength(2);
    expect(t.recorders[0].state).toBe("inactive");
    expect(t.streams[0].stopped).toBe(1);
    expect(t.invokes).toEqual([]);
    await t.stop();
    await settle();
    expect(t.invokes).toHaveLength(1);
  });

  it("stopAllCapture stops the recorder and the streams", async () => {
    const t = setup();
    await t.controller.start(t.request());
    t.controller.stopAllCapture();
    expect(t.recorders[0].state).toBe("inactive");
    expect(t.streams[0].stopped).toBe(1);
  });
});

describe("auto_stop", () => {
  it("on the PCM path, exact zeros after speech are silence: it stops at its silence time and delivers what was said", async () => {
    const t = setup({ webm: false, behavior: "auto_stop" });
    const voice = new Float32Array(4800).fill(0.5);
    const zeros = new Float32Array(4800);
    const started = t.controller.start(t.request());
    await settle();
    t.audio.processors[0].deliver(voice);
    await started;
    const processor = t.audio.processors[0];
    const analyser = t.audio.analysers[0];
    // a second of speech, then the digital silence of a muted source: 100-ms blocks, and what the
    // detector reads at each poll
    const speaksUntil = t.clock.time + 1000;
    const run = (ms: number) =>
      t.clock.advance(ms, (time) => {
        analyser.level = time <= speaksUntil ? 0.5 : 0;
        processor.deliver(time <= speaksUntil ? voice : zeros);
      });
    run(1000 + 1800 - 100);
    await settle();
    expect(t.log.slice(4)).toEqual([]);
    run(200);
    await settle();
    expect(t.log.filter((l) => l.startsWith("error:"))).toEqual([]);
    // the first block and the ten of the speech at 16 kHz
    expect(t.invokes).toHaveLength(1);
    expect(t.invokes[0]).toMatchObject({ audioBase64: `b64:${44 + 2 * 1600 * 11}:audio/wav` });
    expect(t.log.slice(-5)).toEqual(["request-stop", "stopped", `status:${recorderTexts.transcribing}`, "result:hello world", "ended"]);
  });

  it("with no speech the detector stops the recording 1800 ms after its calibration", async () => {
    const t = setup({ behavior: "auto_stop" });
    await t.controller.start(t.request());
    const analyser = t.audio.analysers[0];
    expect(analyser).toBeDefined();
    t.clock.advance(2400);
    expect(t.log).not.toContain("request-stop");
    t.clock.advance(1000);
    expect(t.log).toContain("request-stop");
    await settle();
    expect(t.invokes).toHaveLength(1);
    expect(t.clock.pending()).toBe(0); // the detector's poll was released with the recording
  });

  it("a detector that cannot start leaves the dictation without auto-stop", async () => {
    const audio = new FakeAudioContext();
    audio.failOn = "analyser";
    const t = setup({ behavior: "auto_stop", audioContext: audio });
    await t.controller.start(t.request());
    expect(t.isRecording()).toBe(true);
    t.clock.advance(10000);
    expect(t.log).not.toContain("request-stop");
  });

  it("toggle starts no detector", async () => {
    const t = setup();
    await t.controller.start(t.request());
    expect(t.audio.analysers).toHaveLength(0);
  });
});

describe("streaming", () => {
  /** Deliver `seconds` of a loud tone through the capture's processor. */
  function speak(audio: FakeAudioContext, seconds: number) {
    const block = new Float32Array(4096).fill(0.3);
    let left = Math.round(seconds * audio.sampleRate);
    while (left > 0) {
      const n = Math.min(4096, left);
      audio.processors[0].deliver(n === 4096 ? block : block.subarray(0, n));
      left -= n;
    }
  }

  it("sends 3-s WAV chunks as transcribe_only, shows live text and stitches in order", async () => {
    const t = setup({ streaming: true });
    const replies: ReturnType<typeof deferred<unknown>>[] = [];
    t.setReply(() => {
      const d = deferred<unknown>();
      replies.push(d);
      return d.promise;
    });
    await t.controller.start(t.request({ mode: "clean", inputLanguage: "auto" }));
    expect(t.log.at(-1)).toBe(`status:${recorderTexts.streaming}`);
    expect(t.recorders).toHaveLength(0);
    speak(t.audio, 6.5);
    await settle();
    expect(t.invokes).toHaveLength(2);
    expect(t.invokes[0]).toMatchObject({ mimeType: "audio/wav", mode: "transcribe_only", inputLanguage: "auto", copyToClipboard: false, storeHistory: false, customDictionary: "Helm, Argo" });
    replies[1].resolve({ text: "two", provider: "p2", warnings: ["w2"], detectedLanguage: "Hebrew" });
    await settle();
    expect(t.log.at(-1)).toBe("partial:two");
    replies[0].resolve({ text: "one", provider: "p1", warnings: ["w1"], detectedLanguage: null });
    await settle();
    expect(t.log.at(-1)).toBe("partial:one two");

    const stopping = t.stop();
    await settle();
    expect(t.invokes).toHaveLength(3); // the last 0.5 s flushed at stop
    expect(t.invokes[2]).toMatchObject({ inputLanguage: "he", customDictionary: "Helm, Argo one two" });
    replies[2].resolve({ text: "three", provider: "p3", warnings: ["w3"], privacyReceipt: null });
    await stopping;
    expect(t.results).toHaveLength(1);
    expect(t.results[0]).toMatchObject({ text: "one two three", copied: false, warnings: ["w3"], provider: "p3" });
    expect(t.log.filter((l) => l.startsWith("chunk-timing"))).toEqual(["chunk-timing:p2", "chunk-timing:p1"]);
    expect(t.log.slice(-2)).toEqual(["result:one two three", "ended"]);
    expect(t.audio.closed).toBe(1);
  });

  it("two failed chunks of five: the rest is delivered with the plural warning", async () => {
    const t = setup({ streaming: true });
    let n = 0;
    t.setReply(async () => {
      n++;
      if (n === 2 || n === 4) throw "Transcription failed (429 Too Many Requests)";
      return { text: `c${n}`, warnings: [] };
    });
    await t.controller.start(t.request());
    speak(t.audio, 15);
    await settle();
    await t.stop();
    expect(t.results[0].text).toBe("c1 c3 c5");
    expect(t.results[0].warnings).toEqual([failedChunksWarning(2)]);
    expect(failedChunksWarning(2)).toMatch(/^2 audio segments failed/);
    expect(failedChunksWarning(1)).toMatch(/^1 audio segment failed/);
  });

  it("all chunks failing ends with a transcription-failed status and no result", async () => {
    const t = setup({ streaming: true });
    t.setReply(async () => Promise.reject("down"));
    await t.controller.start(t.request());
    speak(t.audio, 3);
    await settle();
    await t.stop();
    expect(t.results).toEqual([]);
    expect(t.log.slice(-4)).toEqual(["partial:", `status:Transcription failed: ${failedChunksWarning(1)}`, "no-result", "ended"]);
  });

  it("silence only ends with No speech detected without any request", async () => {
    const t = setup({ streaming: true });
    await t.controller.start(t.request());
    t.audio.processors[0].deliver(new Float32Array(4096));
    await t.stop();
    expect(t.invokes).toEqual([]);
    expect(t.log.slice(-3)).toEqual([`status:${recorderTexts.noSpeech}`, "no-result", "ended"]);
  });

  it("translate mode translates the stitched text once at the end", async () => {
    const t = setup({ streaming: true });
    t.setReply(async () => ({ text: "hola", warnings: [] }));
    await t.controller.start(t.request({ mode: "translate" }));
    speak(t.audio, 3);
    await settle();
    const calls: unknown[] = [];
    await t.controller.stop({
      mode: "translate",
      outputLanguage: "English",
      translate: async (r) => (calls.push(r), { status: "not_implemented" }),
      onResult: async (r) => void t.results.push(r),
    });
    expect(calls).toEqual([{ presetId: "translate", text: "hola", targetLanguage: "English" }]);
    expect(t.results[0].text).toBe("hola");
    expect(t.results[0].warnings[0]).toMatch(/translation isn't available/);
  });

  it("a capture that cannot start falls back silently to one recording on the same stream", async () => {
    const t = setup({
      streaming: true,
      audioContext: () => {
        throw new Error("no audio graph");
      },
    });
    await t.controller.start(t.request());
    expect(t.log.some((l) => l.startsWith("error:"))).toBe(false);
    expect(t.recorders).toHaveLength(1);
    expect(t.streams).toHaveLength(1);
    expect(t.log.at(-1)).toBe(`status:${recorderTexts.recording}`);
  });

  it.each(["toggle", "auto_stop"])("%s: a lost microphone ends the dictation as a stop does, and what was heard is transcribed", async (behavior) => {
    const t = setup({ streaming: true, behavior });
    await t.controller.start(t.request());
    speak(t.audio, 3.5);
    await settle();
    expect(t.invokes).toHaveLength(1);
    t.streams[0].end();
    await settle();
    // the chunk sent while speaking, then the half second still buffered
    expect(t.invokes.map((i) => i.audioBase64)).toEqual([`b64:${44 + 2 * 48000}:audio/wav`, `b64:${44 + 2 * 8000}:audio/wav`]);
    expect(t.log.slice(-7)).toEqual([
      "request-stop",
      "stopped",
      `status:${recorderTexts.finishing}`,
      "partial:hello world hello world",
      "chunk-timing:fake",
      "result:hello world hello world",
      "ended",
    ]);
    expect(t.streams[0].stopped).toBe(1);
    expect(t.clock.pending()).toBe(0);
    // the user's stop press afterwards finds nothing to stop
    await t.stop();
    expect(t.invokes).toHaveLength(2);
  });

  it("a microphone lost once the dictation is over, or after a fallback to one recording, asks for no stop of the streaming", async () => {
    const t = setup({ streaming: true });
    await t.controller.start(t.request());
    speak(t.audio, 1);
    await t.stop();
    t.streams[0].end();
    await settle();
    expect(t.log.filter((l) => l === "request-stop")).toEqual([]);
  });
});

describe("single recording as PCM (no webm recorder)", () => {
  it("the silence detector and the recording of every dictation share one context, opened once", async () => {
    let opened = 0;
    const context = new FakeAudioContext(48000);
    const t = setup({ webm: false, behavior: "auto_stop", audioContext: (() => (opened++, context)) as unknown as () => never });
    for (let round = 0; round < 3; round++) {
      await startHeard(t, block(48000), context);
      const stopped = t.stop();
      context.processors.at(-1)!.deliver(block(4800));
      await stopped;
      await settle();
    }
    expect(t.invokes).toHaveLength(3);
    expect(opened).toBe(1);
    expect(context.analysers.length).toBe(3);
    // one source per dictation's stream feeds both (a second one starts a second capture)
    expect(context.sources.length).toBe(3);
    for (const source of context.sources) {
      expect(source.connected).toHaveLength(2);
      expect(source.detached).toEqual(source.connected);
    }
    expect(context.closed).toBe(0);
    t.controller.stopAllCapture();
    expect(context.closed).toBe(1);
  });

  const block = (n: number, value = 0.5) => new Float32Array(n).fill(value);

  it("every block from the start to the one in flight at the stop lands in one 16 kHz WAV; graph and tracks end", async () => {
    const t = setup({ webm: false });
    await startHeard(t, block(4800));
    expect(t.log).toEqual([`status:${recorderTexts.requesting}`, "reset", "started:5001000", `status:${recorderTexts.recording}`]);
    const processor = t.audio.processors[0];
    for (let i = 1; i < 10; i++) processor.deliver(block(4800));
    t.clock.time += 500;
    const stopped = t.stop();
    void t.stop(); // a second quick stop sends nothing more
    await settle();
    expect(t.invokes).toEqual([]); // the block the graph was filling is still owed
    processor.deliver(block(4800));
    await stopped;
    await settle();
    // 11 blocks of 4800 at 48 kHz: 17,600 samples at 16 kHz
    expect(t.invokes).toHaveLength(1);
    expect(t.invokes[0]).toMatchObject({ audioBase64: `b64:${44 + 2 * 17600}:audio/wav`, mimeType: "audio/wav" });
    expect(t.log.slice(4)).toEqual(["stopped", `status:${recorderTexts.transcribing}`, "result:hello world", "ended"]);
    // the context is kept a moment for a dictation that follows at once, then closed: an idle
    // context is a playback stream of the sound server
    expect(t.audio.closed).toBe(0);
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS);
    expect(t.audio.closed).toBe(1);
    expect(processor.onaudioprocess).toBeNull();
    expect(processor.disconnects).toBeGreaterThan(0);
    expect(t.streams[0].stopped).toBe(1);
    expect(t.recorders).toEqual([]);
  });

  it("a graph that delivers nothing more after the stop ends after a bounded wait with what it had", async () => {
    const t = setup({ webm: false });
    await startHeard(t, block(48000));
    const stopped = t.stop();
    await settle();
    expect(t.invokes).toEqual([]);
    t.clock.advance(1000);
    await stopped;
    await settle();
    expect(t.invokes[0]).toMatchObject({ audioBase64: `b64:${44 + 2 * 16000}:audio/wav` });
    expect(t.audio.processors[0].onaudioprocess).toBeNull();
  });

  it("\"recording\" shows once the microphone is heard; the zeros the engine rendered before it are not uploaded", async () => {
    const t = setup({ webm: false });
    const started = t.controller.start(t.request());
    await settle();
    // the engine renders digital zeros until the microphone's first samples reach the graph
    t.audio.processors[0].deliver(block(4800, 0));
    t.clock.advance(100);
    await settle();
    expect(t.isRecording()).toBe(false);
    expect(t.controller.isStartInFlight()).toBe(true);
    expect(t.log).not.toContain(`status:${recorderTexts.recording}`);
    // a stop pressed meanwhile ends the dictation once it runs
    t.controller.armPendingStop();
    t.audio.processors[0].deliver(block(4800));
    await started;
    await settle();
    expect(t.log.slice(1, 4)).toEqual(["reset", "started:5001100", `status:${recorderTexts.recording}`]);
    expect(t.log).toContain("request-stop");
    t.audio.processors[0].deliver(block(4800));
    await settle();
    // the two heard blocks of 4800 at 48 kHz: 3,200 samples at 16 kHz
    expect(t.invokes).toHaveLength(1);
    expect(t.invokes[0]).toMatchObject({ audioBase64: `b64:${44 + 2 * 3200}:audio/wav` });
  });

  it("a microphone that gives only zeros starts at the bound, and what it gives from then on is uploaded", async () => {
    const t = setup({ webm: false });
    const started = t.controller.start(t.request());
    await settle();
    t.audio.processors[0].deliver(block(4800, 0));
    t.clock.advance(MICROPHONE_HEARD_LIMIT_MS - 1);
    await settle();
    expect(t.isRecording()).toBe(false);
    t.clock.advance(1);
    await started;
    expect(t.isRecording()).toBe(true);
    expect(t.clock.pending()).toBe(0);
    for (let i = 0; i < 3; i++) t.audio.processors[0].deliver(block(4800, 0));
    const stopped = t.stop();
    t.audio.processors[0].deliver(block(4800, 0));
    await stopped;
    await settle();
    // the four blocks after the start, 1,600 samples each at 16 kHz; not the one before it
    expect(t.invokes).toHaveLength(1);
    expect(t.invokes[0]).toMatchObject({ audioBase64: `b64:${44 + 2 * 6400}:audio/wav` });
  });

  it("a stop before any block is too short; nothing is sent and everything is released", async () => {
    const t = setup({ webm: false });
    const started = t.controller.start(t.request());
    await settle();
    t.clock.advance(MICROPHONE_HEARD_LIMIT_MS);
    await started;
    const stopped = t.stop();
    t.clock.advance(1000);
    await stopped;
    await settle();
    expect(t.invokes).toEqual([]);
    expect(t.log.slice(-3)).toEqual([`status:${recorderTexts.tooShort}`, "no-result", "ended"]);
    expect(t.audio.sources[0].disconnects).toBeGreaterThan(0);
    expect(t.streams[0].stopped).toBe(1);
  });

  it("the microphone's tracks stop once the text is out, a moment after sending when the reply is slow, and when nothing can be sent", async () => {
    // a fast reply: the tracks' stop (which holds the engine's page) does not stand between the
    // reply and the output step
    const fast = setup({ webm: false });
    const seen: number[] = [];
    fast.setReply(async () => {
      seen.push(fast.streams[0].stopped);
      return { text: "hello world", warnings: [] };
    });
    const onResult = async () => {
      seen.push(fast.streams[0].stopped);
    };
    await startHeard(fast, block(48000), fast.audio, fast.request({ onResult }));
    const fastStop = fast.stop();
    fast.audio.processors[0].deliver(block(4800));
    await fastStop;
    await settle();
    expect(seen).toEqual([0, 0]);
    expect(fast.streams[0].stopped).toBe(1);
    fast.clock.advance(MICROPHONE_RELEASE_AFTER_SEND_MS);
    expect(fast.streams[0].stopped).toBe(1);

    // a slow reply: the microphone is let go of soon after the audio left, not at the reply
    const t = setup({ webm: false });
    const reply = deferred<unknown>();
    let stoppedAtCall = -1;
    t.setReply(() => {
      stoppedAtCall = t.streams[0].stopped;
      return reply.promise;
    });
    await startHeard(t, block(48000));
    const stopped = t.stop();
    t.audio.processors[0].deliver(block(4800));
    await settle();
    expect(t.invokes).toHaveLength(1);
    // the graph was closed before anything was sent
    expect(t.audio.processors[0].onaudioprocess).toBeNull();
    expect(stoppedAtCall).toBe(0);
    t.clock.advance(MICROPHONE_RELEASE_AFTER_SEND_MS - 1);
    expect(t.streams[0].stopped).toBe(0);
    t.clock.advance(1);
    expect(t.streams[0].stopped).toBe(1);
    reply.resolve({ text: "hello world", warnings: [] });
    await stopped;
    await settle();
    expect(t.streams[0].stopped).toBe(1);

    const failing = setup({ webm: false });
    failing.deps.blobToBase64 = async () => Promise.reject(new Error("unreadable"));
    await startHeard(failing, block(48000));
    const ended = failing.stop();
    failing.audio.processors[0].deliver(block(4800));
    await ended;
    await settle();
    expect(failing.invokes).toEqual([]);
    expect(failing.log).toContain("error:transcription:Error: unreadable");
    expect(failing.streams[0].stopped).toBe(1);
  });

  it("a failed transcription keeps the WAV for the retry", async () => {
    const t = setup({ webm: false });
    t.setReply(async () => Promise.reject("Transcription request failed: timed out"));
    await startHeard(t, block(24000));
    const stopped = t.stop();
    t.audio.processors[0].deliver(block(24000));
    await stopped;
    await settle();
    expect(t.controller.canRetryLastCapture()).toBe(true);
    t.setReply(async () => ({ text: "again", warnings: [] }));
    expect(await t.controller.retryLastCapture()).toBe(true);
    expect(t.invokes.map((i) => i.audioBase64)).toEqual([`b64:${44 + 32000}:audio/wav`, `b64:${44 + 32000}:audio/wav`]);
  });

  it.each(["stopAllCapture", "a new start"] as const)("%s while recording or finishing drops the dictation and releases it", async (how) => {
    for (const stage of ["recording", "finishing"] as const) {
      const t = setup({ webm: false });
      await startHeard(t, block(48000));
      if (stage === "finishing") void t.stop();
      if (how === "stopAllCapture") t.controller.stopAllCapture();
      else {
        t.deps.onRecordingEnded();
        await startHeard(t, block(4800));
      }
      t.clock.advance(1000);
      await settle();
      expect(t.invokes).toEqual([]);
      expect(t.audio.processors[0].onaudioprocess).toBeNull();
      expect(t.audio.sources[0].disconnects).toBeGreaterThan(0);
      // only a window going away closes its context
      expect(t.audio.closed).toBe(how === "stopAllCapture" ? 1 : 0);
      expect(t.streams[0].stopped).toBe(1);
      expect(t.log.filter((l) => l === `status:${recorderTexts.tooShort}`)).toEqual([]);
    }
  });

  it.each([
    ["muted for 2.5 s, then speech again", [block(48000), ...Array(25).fill(block(4800, 0)), block(48000)], 32000],
    ["a dead stream the engine keeps live (zeros to the end)", [block(48000), ...Array(50).fill(block(4800, 0))], 16000],
  ] as const)("exact zeros mid-dictation (%s) do not end it: the stop transcribes what was heard", async (_name, blocks, heard) => {
    const t = setup({ webm: false });
    await startHeard(t, block(48000));
    const processor = t.audio.processors[0];
    for (const b of blocks) {
      processor.deliver(b);
      t.clock.advance(100);
    }
    await settle();
    expect(t.isRecording()).toBe(true);
    expect(t.log.slice(4)).toEqual([]);
    const stopped = t.stop();
    processor.deliver(block(4800, 0));
    await stopped;
    await settle();
    // the first block and the heard ones at 16 kHz; the zero runs are not uploaded
    expect(t.invokes).toHaveLength(1);
    expect(t.invokes[0]).toMatchObject({ audioBase64: `b64:${44 + 2 * (16000 + heard)}:audio/wav` });
    expect(t.log.slice(4)).toEqual(["stopped", `status:${recorderTexts.transcribing}`, "result:hello world", "ended"]);
  });

  it("the engine ending the microphone's track after speech stops the dictation as a stop does, and what was heard is delivered", async () => {
    const t = setup({ webm: false });
    await startHeard(t, block(48000));
    const processor = t.audio.processors[0];
    processor.deliver(block(24000));
    t.streams[0].end();
    await settle();
    expect(t.log.slice(4)).toEqual(["stopped"]);
    t.clock.advance(1000); // a graph that stopped delivering is not waited for longer
    await settle();
    expect(t.invokes).toHaveLength(1);
    expect(t.invokes[0]).toMatchObject({ audioBase64: `b64:${44 + 2 * 24000}:audio/wav` });
    expect(t.log.slice(4)).toEqual(["stopped", `status:${recorderTexts.transcribing}`, "result:hello world", "ended"]);
    expect(t.streams[0].stopped).toBe(1);
    expect(processor.onaudioprocess).toBeNull();
    // the user's stop press afterwards finds nothing to stop
    await t.stop();
    expect(t.invokes).toHaveLength(1);
  });

  it.each([
    ["after a start that heard nothing", "recording"],
    ["while the start waits for the microphone", "starting"],
  ] as const)("the track ended with nothing heard (%s) ends the dictation with the microphone's error", async (_name, when) => {
    const t = setup({ webm: false });
    const started = t.controller.start(t.request());
    await settle();
    t.audio.processors[0].deliver(block(4800, 0));
    if (when === "starting") t.streams[0].end();
    t.clock.advance(MICROPHONE_HEARD_LIMIT_MS);
    await started;
    if (when === "recording") t.streams[0].end();
    await settle();
    t.clock.advance(1000);
    await settle();
    expect(t.invokes).toEqual([]);
    expect(t.log.slice(2)).toEqual([
      "started:5003000",
      `status:${recorderTexts.recording}`,
      "stopped",
      "error:microphone:NotFoundError: The microphone was disconnected.",
      "ended",
    ]);
    expect(t.streams[0].stopped).toBe(1);
    expect(t.controller.canRetryLastCapture()).toBe(false);
  });

  it("streaming: the recording's tap, recording once the microphone is heard, and a stop that waits for the blocks in flight", async () => {
    const context = new FakeAudioContext(48000);
    const tap = new FakePcmTap();
    Object.assign(context, { createPcmTap: async () => tap, currentTime: 0 });
    const t = setup({ streaming: true, webm: false, audioContext: context });
    let end = 0;
    const deliver = (n: number, value = 0.25) => {
      end += n;
      tap.onblock!(new Float32Array(n).fill(value), end);
    };
    const started = t.controller.start(t.request());
    await settle();
    expect(context.processors).toEqual([]);
    expect(context.sources[0].connected).toEqual([tap.node]);
    deliver(4800, 0); // the engine's zeros before the microphone's first samples
    await settle();
    expect(t.isRecording()).toBe(false);
    deliver(4800);
    await started;
    expect(t.isRecording()).toBe(true);
    expect(t.log.at(-1)).toBe(`status:${recorderTexts.streaming}`);
    deliver(144000 - 9600 + 12000); // one 3-s chunk, and a quarter second more
    await settle();
    expect(t.invokes.map((i) => i.audioBase64)).toEqual([`b64:${44 + 2 * 48000}:audio/wav`]);

    // half a second rendered at the stop is still on its way: it belongs to the last chunk
    Object.assign(context, { currentTime: (end + 24000) / 48000 });
    const stopping = t.stop();
    await settle();
    expect(t.invokes).toHaveLength(1);
    deliver(24000);
    await stopping;
    expect(t.invokes.map((i) => i.audioBase64)).toEqual([`b64:${44 + 2 * 48000}:audio/wav`, `b64:${44 + 2 * 12000}:audio/wav`]);
    expect(t.results[0].text).toBe("hello world hello world");
    expect(t.streams[0].stopped).toBe(1);
    expect(tap.onblock).toBeNull();
  });

  it("streaming: a microphone lost while the start waits for it stops the dictation once it runs", async () => {
    const context = new FakeAudioContext(48000);
    const tap = new FakePcmTap(async () => {});
    Object.assign(context, { createPcmTap: async () => tap });
    const t = setup({ streaming: true, webm: false, audioContext: context });
    const started = t.controller.start(t.request());
    await settle();
    tap.onblock!(new Float32Array(4800));
    t.streams[0].end();
    tap.onblock!(new Float32Array(48000).fill(0.25));
    await started;
    await settle();
    expect(t.log.slice(-7)).toEqual([
      `status:${recorderTexts.streaming}`,
      "request-stop",
      "stopped",
      `status:${recorderTexts.finishing}`,
      "partial:hello world",
      "result:hello world",
      "ended",
    ]);
    expect(t.invokes).toHaveLength(1);
    expect(t.streams[0].stopped).toBe(1);
  });

  it("streaming: a start released while it waits for the microphone records nothing", async () => {
    const context = new FakeAudioContext(48000);
    const tap = { node: {}, onblock: null, connect: () => {}, disconnect: () => {}, flush: async () => {} };
    Object.assign(context, { createPcmTap: async () => tap });
    const t = setup({ streaming: true, webm: false, audioContext: context });
    const started = t.controller.start(t.request());
    await settle();
    t.controller.stopAllCapture();
    await started;
    expect(t.isRecording()).toBe(false);
    expect(t.streams[0].stopped).toBe(1);
    expect(t.recorders).toEqual([]);
    expect(context.closed).toBe(1);
  });

});

describe("PCM recording encoded to WebM/Opus", () => {
  const block = (n: number, value = 0.5) => new Float32Array(n).fill(value);
  /** The page's start-up has run the engine's encoder once and let go of it (where it has one). */
  const warmedUp = (codecs: FakeWebCodecs) =>
    vi.waitFor(() => {
      if (codecs.supported) expect(codecs.encoders[0]?.resets || codecs.encoders[0]?.closed).toBeTruthy();
    });

  const cases: [string, (codecs: FakeWebCodecs) => void, string][] = [
    ["where the engine encodes Opus", () => {}, "audio/webm;codecs=opus"],
    ["where its encoder fails mid-recording", (c) => (c.configure = (e) => void (e.failEncode = true)), "audio/wav"],
    ["where it offers no Opus", (c) => void (c.supported = false), "audio/wav"],
  ];
  it.each(cases)("%s the upload is %s, and the retry sends the same file", async (_name, arrange, type) => {
    const codecs = new FakeWebCodecs();
    codecs.autoRelease = true;
    arrange(codecs);
    const t = setup({ webm: false, webCodecs: codecs });
    await warmedUp(codecs);
    t.setReply(async () => Promise.reject("Transcription request failed: timed out"));
    await startHeard(t, block(4800));
    for (let i = 0; i < 20; i++) t.audio.processors[0].deliver(block(4800));
    const stopped = t.stop();
    t.audio.processors[0].deliver(block(4800));
    await stopped;
    await settle();
    expect(t.invokes).toHaveLength(1);
    expect(t.invokes[0].mimeType).toBe(type);
    t.setReply(async () => ({ text: "again", warnings: [] }));
    expect(await t.controller.retryLastCapture()).toBe(true);
    expect(t.invokes[1].audioBase64).toBe(t.invokes[0].audioBase64);
    // the page's start-up ran the engine's encoder once, and the dictation used it again; one
    // that failed is closed, and the next recording gets a new one
    const made = { "audio/webm;codecs=opus": 1, "audio/wav": codecs.supported ? 2 : 0 }[type];
    expect(codecs.encoders.length).toBe(made);
    expect(codecs.encoders.every((e) => e.closed === (type === "audio/wav"))).toBe(true);
  });

  it("a dictation dropped by a new start lets go of its encoder, which the new one takes, and sends nothing", async () => {
    const codecs = new FakeWebCodecs();
    codecs.autoRelease = true;
    const t = setup({ webm: false, webCodecs: codecs });
    await warmedUp(codecs);
    await startHeard(t, block(4800));
    t.audio.processors[0].deliver(block(4800));
    t.deps.onRecordingEnded();
    await startHeard(t, block(4800));
    await settle();
    expect(t.invokes).toEqual([]);
    expect(codecs.encoders).toHaveLength(1);
    expect(codecs.last).toMatchObject({ closed: false, state: "configured" });
  });
});
