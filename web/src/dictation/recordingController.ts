// The dictation recorder of the main window: one recording kept whole, or streamed chunks.

import type { Invoke } from "../shell/bridge";
import { createSharedAudioContext, disposePageAudioContext, type AudioContextFactory } from "./audioGraph";
import { createChunkAggregator, type ChunkAggregator } from "./chunkAggregator";
import { createChunkedCapture, type ChunkedCapture } from "./chunkedCapture";
import { detectedLanguage, streamingSupportedLanguages } from "./detectedLanguage";
import { microphoneConstraints, onTrackEnded, pickRecorderMimeType, stopTracks, type GetUserMedia } from "./microphone";
import { defaultTimeoutTimer, type CreateOpusMuxer, type TimeoutTimer } from "./captureTypes";
import { createOpusEncoding, type WebCodecsLike } from "./opusEncoding";
import type { DictationResult, PasteBehavior } from "./outputDispatch";
import { chunkPrompt, dictionaryPrompt } from "./promptContext";
import { createSilenceDetector, silenceMsFor, type IntervalTimer, type SilenceDetector } from "./silenceDetector";
import { streamedTranslate, type TranslateFn } from "./streamedTranslate";
import {
  MICROPHONE_HEARD_LIMIT_MS,
  createPcm16StorePool,
  createWholeRecording,
  recordsPcm,
  webAudioAvailable,
  type WholeRecording,
} from "./wholeRecording";
import {
  createTranscribeBridge,
  type BrowserTranscriptionClient,
} from "./transcribeBridge";
import type { PrivacyReceipt, StageTimings } from "../shell/transcription";

export const MIN_AUDIO_BYTES = 2048;
/** How long after the audio was sent a still-unanswered dictation lets go of the microphone. */
export const MICROPHONE_RELEASE_AFTER_SEND_MS = 250;
export const STREAM_CHUNK_MS = 3000;

export const recorderTexts = {
  requesting: "Requesting microphone permission...",
  recording: "Recording... speak now",
  streaming: "Streaming… speak now",
  transcribing: "Transcribing...",
  finishing: "Finishing transcription…",
  tooShort: "Recording was too short — start, speak, then stop.",
  noSpeech: "No speech detected.",
} as const;

export function failedChunksWarning(count: number): string {
  return (
    `${count} audio segment${count === 1 ? "" : "s"} failed to transcribe (provider error or rate limit) — ` +
    "that part of your dictation is missing. Try again, or switch the transcription model in Settings."
  );
}

export interface MediaRecorderLike {
  readonly state: string;
  readonly mimeType: string;
  ondataavailable: ((event: { data: Blob }) => void) | null;
  onstop: (() => void) | null;
  start(timeslice?: number): void;
  stop(): void;
}

export type CreateMediaRecorder = (stream: MediaStream, options?: { mimeType?: string }) => MediaRecorderLike;

export type ErrorKind = "microphone" | "transcription";

export interface StartRequest {
  getBlockedStatus: () => string | undefined | null;
  customDictionary: readonly string[];
  inputLanguage: string;
  outputLanguage: string;
  backendUrl: string;
  authToken: string;
  transcriptionModel: string;
  mode: string;
  autoCopy: boolean;
  pasteBehavior: PasteBehavior;
  storeHistory: boolean;
  onResult: (result: DictationResult) => Promise<unknown> | unknown;
}

export interface StopRequest {
  mode: string;
  outputLanguage: string;
  translate?: TranslateFn | null;
  onResult: (result: DictationResult) => Promise<unknown> | unknown;
}

export interface RecordingControllerDeps {
  isShellRuntime: boolean;
  invoke: Invoke;
  blobToBase64: (blob: Blob) => Promise<string>;
  createTranscriptionClient?: (backendUrl: string, writeClipboard: (text: string) => Promise<void>) => BrowserTranscriptionClient;
  writeClipboard: (text: string) => Promise<void>;
  setStatus: (text: string) => void;
  onError: (error: unknown, kind: ErrorKind) => void;
  onNoResult: () => void;
  onPartial: (text: string) => void;
  resetTranscriptForNewSession: () => void;
  onRecordingStarted: (startedAtMs: number) => void;
  markRecordingStopped: () => void;
  onRecordingEnded: () => void;
  recordChunkTiming: (receipt: PrivacyReceipt | null, provider: string) => void;
  isRecordingActive: () => boolean;
  requestStop: () => void;
  getStreamingEnabled: () => boolean;
  getHotkeyBehavior: () => string;
  getSilenceSensitivity: () => string;
  devDumpChunksDir?: string;

  // platform pieces; the defaults are the web view's own
  getUserMedia?: GetUserMedia | null;
  createMediaRecorder?: CreateMediaRecorder;
  isTypeSupported?: (type: string) => boolean;
  audioContextFactory?: AudioContextFactory;
  /** Monotonic milliseconds (stop mark, end-to-end time). */
  now?: () => number;
  /** Wall-clock milliseconds (recording start). */
  wallClock?: () => number;
  timer?: IntervalTimer;
  /** The wait for the last block of a PCM recording. */
  timeoutTimer?: TimeoutTimer;
  /** The encoder of PCM recordings; null for none (WAV). */
  webCodecs?: WebCodecsLike | null;
  createOpusMuxer?: CreateOpusMuxer;
}

interface ChunkResult {
  receipt: PrivacyReceipt | null;
  stageTimings: StageTimings | null;
  provider: string;
  warnings: string[];
}

interface StreamingSession {
  capture: ChunkedCapture;
  aggregator: ChunkAggregator;
  chunksSent: number;
  chunksFailed: number;
  results: ChunkResult[];
  language: string;
  stopWatching: () => void;
}

interface WholeSession {
  recording: WholeRecording;
  request: StartRequest;
  stopping: boolean;
  abandoned: boolean;
  stopWatching: () => void;
}

/** What a dictation whose microphone went away before it was heard reports. */
export function microphoneLostError(): DOMException {
  return new DOMException("The microphone was disconnected.", "NotFoundError");
}

interface KeptCapture {
  blob: Blob;
  request: StartRequest;
  stopMark: number | null;
}

export interface RecordingController {
  start(request: StartRequest): Promise<void>;
  stop(request: StopRequest): Promise<void>;
  canRetryLastCapture(): boolean;
  retryLastCapture(): Promise<boolean>;
  stopAllCapture(): void;
  isStartInFlight(): boolean;
  armPendingStop(): void;
}

function defaultCreateMediaRecorder(): CreateMediaRecorder {
  return (stream, options) => new MediaRecorder(stream, options) as unknown as MediaRecorderLike;
}

function defaultIsTypeSupported(): ((type: string) => boolean) | undefined {
  if (typeof MediaRecorder === "undefined" || typeof MediaRecorder.isTypeSupported !== "function") return undefined;
  return (type) => MediaRecorder.isTypeSupported(type);
}

export function createRecordingController(deps: RecordingControllerDeps): RecordingController {
  const getUserMedia =
    deps.getUserMedia !== undefined
      ? deps.getUserMedia
      : typeof navigator !== "undefined" && navigator.mediaDevices?.getUserMedia
        ? (c: MediaStreamConstraints) => navigator.mediaDevices.getUserMedia(c)
        : null;
  const createRecorder = deps.createMediaRecorder ?? defaultCreateMediaRecorder();
  const isTypeSupported = deps.isTypeSupported ?? defaultIsTypeSupported();
  const now = deps.now ?? (() => performance.now());
  const timeouts = deps.timeoutTimer ?? defaultTimeoutTimer;
  const wallClock = deps.wallClock ?? (() => Date.now());
  const transcribe = createTranscribeBridge(deps);
  const pcm = recordsPcm(isTypeSupported, deps.audioContextFactory !== undefined || webAudioAvailable());
  // the captures of one dictation (recording, silence detector, streaming chunks) share one
  // context, which the page's own factory already does
  const shared = pcm && deps.audioContextFactory ? createSharedAudioContext(deps.audioContextFactory, { timer: deps.timeoutTimer }) : null;
  const audioContextFactory = shared?.factory ?? deps.audioContextFactory;
  // a PCM recording is sent as WebM/Opus where the engine encodes it, else as WAV
  const opus = pcm ? createOpusEncoding({ codecs: deps.webCodecs, createMuxer: deps.createOpusMuxer, timer: deps.timeoutTimer }) : null;
  void opus?.prepare();
  const pcmStores = pcm ? createPcm16StorePool() : undefined;

  let detector: SilenceDetector | null = null;
  let streaming: StreamingSession | null = null;
  let streamingStream: MediaStream | null = null;
  let recorder: MediaRecorderLike | null = null;
  let recorderStream: MediaStream | null = null;
  let whole: WholeSession | null = null;
  let startingWhole: WholeRecording | null = null;
  let startingStreaming: StreamingSession | null = null;
  let kept: KeptCapture | null = null;
  let stopMark: number | null = null;
  let startInFlight = false;
  let pendingStop = false;

  const markStop = () => {
    if (stopMark === null) stopMark = now();
  };
  const endToEndFrom = (mark: number | null) => (mark === null ? null : Math.max(0, now() - mark));

  const releaseDetector = () => {
    detector?.stop();
    detector = null;
  };

  /** Everything held by the running dictation; a running recorder still delivers its stop event. */
  const releaseAll = () => {
    releaseDetector();
    const session = streaming;
    streaming = null;
    session?.stopWatching();
    session?.capture.stop();
    const starting = startingStreaming;
    startingStreaming = null;
    if (starting) {
      starting.stopWatching();
      starting.aggregator.cancel();
      starting.capture.stop();
    }
    startingWhole?.abort();
    startingWhole = null;
    const pcmSession = whole;
    whole = null;
    if (pcmSession) {
      pcmSession.abandoned = true;
      pcmSession.stopWatching();
      pcmSession.recording.abort();
    }
    const rec = recorder;
    recorder = null;
    if (rec && rec.state !== "inactive") {
      try {
        rec.stop();
      } catch {
        // already stopped
      }
    }
    stopTracks(recorderStream);
    stopTracks(streamingStream);
    recorderStream = null;
    streamingStream = null;
  };

  const startDetector = (stream: MediaStream) => {
    if (deps.getHotkeyBehavior() !== "auto_stop") return;
    try {
      const d = createSilenceDetector(
        stream,
        () => {
          if (deps.isRecordingActive()) deps.requestStop();
        },
        { silenceMs: silenceMsFor(deps.getSilenceSensitivity()), audioContextFactory, timer: deps.timer, now: wallClock },
      );
      d.start();
      detector = d;
    } catch {
      detector = null; // the dictation runs without auto-stop
    }
  };

  async function transcribeAndDeliver(blob: Blob, request: StartRequest, mark: () => number | null, onSent?: () => void) {
    const reply = await transcribe({
      blob,
      mode: request.mode,
      inputLanguage: request.inputLanguage,
      targetLanguage: request.outputLanguage,
      copyToClipboard: request.autoCopy && request.pasteBehavior === "clipboard",
      backendUrl: request.backendUrl,
      authToken: request.authToken,
      customDictionary: dictionaryPrompt(request.customDictionary),
      transcriptionModel: request.transcriptionModel,
      storeHistory: request.storeHistory,
    }, onSent);
    await request.onResult({
      text: reply.text,
      copied: reply.copied === true,
      warnings: reply.warnings ?? [],
      privacyReceipt: reply.privacyReceipt ?? null,
      stageTimings: reply.stageTimings ?? null,
      endToEndMs: endToEndFrom(mark()),
      provider: reply.provider ?? null,
    });
  }

  async function onRecorderStopped(parts: Blob[], mimeType: string, request: StartRequest) {
    try {
      markStop();
      deps.markRecordingStopped();
      releaseAll();
      deps.setStatus(recorderTexts.transcribing);
      await deliverRecording(new Blob(parts, { type: mimeType || "audio/webm" }), request);
    } catch (error) {
      deps.onError(error, "transcription");
    } finally {
      deps.onRecordingEnded();
    }
  }

  /**
   * The stop of a whole recording: the user's, or the engine's when it ends the microphone's
   * track. Either way what was heard is transcribed.
   */
  function stopWhole(session: WholeSession, trackEnded: boolean): Promise<void> {
    if (whole !== session || session.stopping) return Promise.resolve();
    session.stopping = true;
    markStop();
    deps.markRecordingStopped();
    return onWholeStopped(session, trackEnded);
  }

  async function onWholeStopped(session: WholeSession, trackEnded: boolean) {
    session.stopWatching();
    let abandoned = false;
    let stopMicrophone = () => {};
    try {
      // the graph still holds the block it is filling: the stop waits for it
      const blob = await session.recording.finish();
      abandoned = session.abandoned;
      if (abandoned) return;
      if (whole === session) whole = null;
      if (trackEnded && !session.recording.wasHeard()) {
        // the microphone went away before it gave a sample: its error, not "too short"
        releaseAll();
        kept = null;
        deps.onError(microphoneLostError(), "microphone");
        return;
      }
      // The graph is closed, so nothing more is recorded. Stopping the tracks holds the page for
      // about 50 ms on WebKitGTK; done while the reply is on its way, that hold delayed the text
      // of a fast backend by as much. So the tracks stop once the text is out, or a moment
      // after the audio was sent when the reply takes longer.
      const stream = recorderStream;
      recorderStream = null;
      let release: unknown = null;
      stopMicrophone = () => {
        stopMicrophone = () => {};
        if (release !== null) timeouts.clearTimeout(release);
        stopTracks(stream);
      };
      releaseAll();
      deps.setStatus(recorderTexts.transcribing);
      await deliverRecording(blob, session.request, () => {
        release = timeouts.setTimeout(() => stopMicrophone(), MICROPHONE_RELEASE_AFTER_SEND_MS);
      });
    } catch (error) {
      deps.onError(error, "transcription");
    } finally {
      stopMicrophone();
      if (!abandoned) deps.onRecordingEnded();
    }
  }

  /** The too-short floor, the kept capture and the transcription of one finished recording. */
  async function deliverRecording(blob: Blob, request: StartRequest, onSent?: () => void) {
    if (blob.size < MIN_AUDIO_BYTES) {
      kept = null;
      deps.setStatus(recorderTexts.tooShort);
      deps.onNoResult();
      return;
    }
    const capture: KeptCapture = { blob, request, stopMark };
    kept = capture;
    await transcribeAndDeliver(blob, request, () => capture.stopMark, onSent);
    if (kept === capture) kept = null;
  }

  async function startStreaming(stream: MediaStream, request: StartRequest): Promise<boolean> {
    const dictionary = dictionaryPrompt(request.customDictionary);
    const input = request.inputLanguage.trim();
    const session = {
      chunksSent: 0,
      chunksFailed: 0,
      results: [] as ChunkResult[],
      language: input === "" || input === "auto" ? "auto" : input,
    } as StreamingSession;
    // The engine ending the microphone's track (the core lost it) stops the dictation as the
    // user's stop does, and what was heard is transcribed; one that ends while the start waits
    // for the microphone stops it once it runs.
    let trackEnded = false;
    const stopOnTrackEnd = () => {
      if (streaming === session && deps.isRecordingActive()) deps.requestStop();
    };
    session.stopWatching = onTrackEnded(stream, () => {
      trackEnded = true;
      stopOnTrackEnd();
    });

    session.aggregator = createChunkAggregator({
      transcribeChunk: async (blob, prior) => {
        if (blob.size < MIN_AUDIO_BYTES) return "";
        const language = session.language;
        const reply = await transcribe({
          blob,
          mode: "transcribe_only",
          inputLanguage: language,
          targetLanguage: request.outputLanguage,
          copyToClipboard: false,
          backendUrl: request.backendUrl,
          authToken: request.authToken,
          customDictionary: chunkPrompt(dictionary, prior, language),
          transcriptionModel: request.transcriptionModel,
          storeHistory: false,
        });
        session.results.push({
          receipt: reply.privacyReceipt ?? null,
          stageTimings: reply.stageTimings ?? null,
          provider: reply.provider || "unknown",
          warnings: reply.warnings ?? [],
        });
        if (session.language === "auto") {
          const code = detectedLanguage(reply.detectedLanguage, reply.text, streamingSupportedLanguages);
          if (code) session.language = code;
        }
        return reply.text;
      },
      onPartial: deps.onPartial,
      onChunkError: () => {
        session.chunksFailed++;
        return null;
      },
    });

    // No error slip mid-recording: a capture that cannot start falls back to one recording.
    session.capture = createChunkedCapture(
      stream,
      {
        onChunk: (wav) => {
          session.chunksSent++;
          session.aggregator.flushChunk(new Blob([wav as BlobPart], { type: "audio/wav" }));
        },
      },
      { chunkMs: STREAM_CHUNK_MS, audioContextFactory, timer: deps.timeoutTimer },
    );
    if (!pcm) {
      if (!session.capture.start()) {
        session.stopWatching();
        session.aggregator.cancel();
        return false;
      }
    } else {
      // the recording's own tap, and "recording" once the microphone is heard (see startWhole)
      startingStreaming = session;
      streamingStream = stream;
      const running = await session.capture.startTapped();
      if (startingStreaming !== session) return true; // released meanwhile
      if (!running) {
        startingStreaming = null;
        streamingStream = null;
        session.stopWatching();
        session.aggregator.cancel();
        return false;
      }
      await session.capture.heard(MICROPHONE_HEARD_LIMIT_MS);
      if (startingStreaming !== session) return true;
      startingStreaming = null;
    }
    streaming = session;
    streamingStream = stream;
    startDetector(stream);
    deps.onRecordingStarted(wallClock());
    deps.setStatus(recorderTexts.streaming);
    if (trackEnded) stopOnTrackEnd();
    return true;
  }

  async function startWhole(stream: MediaStream, request: StartRequest): Promise<boolean> {
    let session: WholeSession | null = null;
    // The engine ending the microphone's track stops the dictation as the user's stop does; a
    // track that ends while the start waits for the microphone stops it once it runs.
    let trackEnded = false;
    const stopWatching = onTrackEnded(stream, () => {
      trackEnded = true;
      if (session) void stopWhole(session, true);
    });
    const recording = createWholeRecording(stream, {
      audioContextFactory,
      timer: deps.timeoutTimer,
      encoder: opus?.start() ?? null,
      stores: pcmStores,
    });
    startingWhole = recording;
    recorderStream = stream;
    const running = await recording.start();
    if (startingWhole !== recording) {
      stopWatching();
      return true; // released meanwhile: the window went away
    }
    if (!running) {
      stopWatching();
      startingWhole = null;
      recorderStream = null;
      return false;
    }
    // The engine renders zeros until the microphone's first samples reach the graph, and on a
    // busy machine its capture start held the audio thread still for a second, which the
    // recording lost: "recording" shows once the microphone is heard, so no word is spoken into
    // that gap. Bounded, as a muted microphone gives zeros too; everything is kept either way.
    await recording.heard(MICROPHONE_HEARD_LIMIT_MS);
    if (startingWhole !== recording) {
      stopWatching();
      return true;
    }
    startingWhole = null;
    session = { recording, request, stopping: false, abandoned: false, stopWatching };
    whole = session;
    recorderStream = stream;
    startDetector(stream);
    deps.onRecordingStarted(wallClock());
    deps.setStatus(recorderTexts.recording);
    if (trackEnded) void stopWhole(session, true);
    return true;
  }

  async function startSingle(stream: MediaStream, request: StartRequest) {
    // a graph the engine refuses leaves the recorder as the fallback
    if (pcm && (await startWhole(stream, request))) return;
    const mimeType = pickRecorderMimeType(isTypeSupported);
    let rec: MediaRecorderLike;
    try {
      rec = createRecorder(stream, mimeType ? { mimeType } : undefined);
    } catch (error) {
      stopTracks(stream);
      deps.onError(error, "microphone");
      return;
    }
    const parts: Blob[] = [];
    rec.ondataavailable = (event) => {
      if (event.data && event.data.size > 0) parts.push(event.data);
    };
    recorder = rec;
    recorderStream = stream;
    startDetector(stream);
    rec.onstop = () => void onRecorderStopped(parts, rec.mimeType, request);
    try {
      rec.start();
    } catch (error) {
      rec.onstop = null;
      releaseAll();
      deps.onError(error, "microphone");
      return;
    }
    deps.onRecordingStarted(wallClock());
    deps.setStatus(recorderTexts.recording);
  }

  async function runStart(request: StartRequest) {
    const blocked = request.getBlockedStatus();
    if (blocked) {
      deps.setStatus(blocked);
      return;
    }
    if ((recorder && recorder.state !== "inactive") || recorderStream || streamingStream || streaming || whole) {
      // an abandoned dictation must never reach transcription or output
      if (recorder) {
        recorder.onstop = null;
        recorder.ondataavailable = null;
      }
      streaming?.aggregator.cancel();
      releaseAll();
    }
    deps.setStatus(recorderTexts.requesting);
    let stream: MediaStream;
    try {
      if (!getUserMedia) throw new DOMException("Microphone is not available", "NotFoundError");
      stream = await getUserMedia(microphoneConstraints);
    } catch (error) {
      deps.onError(error, "microphone");
      return;
    }
    deps.resetTranscriptForNewSession();
    kept = null;
    stopMark = null;
    if (deps.getStreamingEnabled() && (await startStreaming(stream, request))) return;
    await startSingle(stream, request);
  }

  async function stopStreaming(session: StreamingSession, request: StopRequest) {
    markStop();
    deps.markRecordingStopped();
    deps.setStatus(recorderTexts.finishing);
    try {
      // the blocks still on their way from the audio thread, then the last, shorter chunk reach
      // the aggregator before it is finalised
      if (streaming === session) streaming = null;
      session.stopWatching();
      await session.capture.finish();
      releaseAll();
      const text = await session.aggregator.finalize();
      const results = session.results;
      const failed = session.chunksFailed;
      session.results = [];
      session.chunksFailed = 0;
      const failedWarning = failed > 0 ? failedChunksWarning(failed) : null;
      if (text.trim() === "") {
        deps.onPartial(text);
        deps.setStatus(failedWarning ? `Transcription failed: ${failedWarning}` : recorderTexts.noSpeech);
        deps.onNoResult();
        return;
      }
      for (const r of results.slice(0, -1)) deps.recordChunkTiming(r.receipt, r.provider);
      const last = results.at(-1) ?? null;
      const translated = await streamedTranslate(request.mode, text, request.outputLanguage, request.translate);
      await request.onResult({
        text: translated.text,
        copied: false,
        warnings: [...(last?.warnings ?? []), ...(translated.warning ? [translated.warning] : []), ...(failedWarning ? [failedWarning] : [])],
        privacyReceipt: last?.receipt ?? null,
        stageTimings: last?.stageTimings ?? null,
        endToEndMs: endToEndFrom(stopMark),
        provider: last?.provider ?? null,
      });
    } catch (error) {
      deps.onError(error, "transcription");
    } finally {
      deps.onRecordingEnded();
    }
  }

  return {
    async start(request) {
      if (startInFlight || deps.isRecordingActive()) return;
      startInFlight = true;
      try {
        await runStart(request);
      } finally {
        startInFlight = false;
        if (pendingStop) {
          pendingStop = false;
          if (deps.isRecordingActive()) deps.requestStop();
        }
      }
    },
    async stop(request) {
      if (streaming) {
        await stopStreaming(streaming, request);
        return;
      }
      if (whole) {
        await stopWhole(whole, false);
        return;
      }
      if (recorder && recorder.state !== "inactive") {
        markStop();
        deps.markRecordingStopped();
        recorder.stop();
      }
    },
    canRetryLastCapture: () => kept !== null,
    async retryLastCapture() {
      const capture = kept;
      if (!capture) return false;
      deps.setStatus(recorderTexts.transcribing);
      try {
        await transcribeAndDeliver(capture.blob, capture.request, () => capture.stopMark);
        if (kept === capture) kept = null;
        return true;
      } catch (error) {
        deps.onError(error, "transcription");
        return false;
      }
    },
    stopAllCapture() {
      // a window going away sends nothing more
      streaming?.aggregator.cancel();
      releaseAll();
      if (shared) shared.dispose();
      else if (pcm) disposePageAudioContext();
    },
    isStartInFlight: () => startInFlight,
    armPendingStop: () => {
      pendingStop = true;
    },
  };
}
