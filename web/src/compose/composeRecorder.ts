// One dictation for the compose dialog: the microphone through Web Audio into 16 kHz WAV (the
// newest 60 s of sound), ended by 1.5 s of silence or at 60 s, then transcribed through the
// bridge. Never MediaRecorder: the same WAV road as dictation, on every engine.
import type { TimerPair } from "../runtime/platform";
import type { AudioContextFactory } from "../dictation/audioGraph";
import { createChunkedCapture, type ChunkedCapture } from "../dictation/chunkedCapture";
import { stopTracks, type GetUserMedia } from "../dictation/microphone";
import {
  SILENCE_LEVEL_FLOOR_DB,
  SILENCE_POLL_MS,
  createSilenceDetector,
  defaultIntervalTimer,
  type IntervalTimer,
  type SilenceDetector,
} from "../dictation/silenceDetector";
import type { TranscribeFn, TranscribeRequest } from "../dictation/transcribeBridge";

export const COMPOSE_SILENCE_MS = 1500;
export const COMPOSE_MAX_RECORDING_MS = 60000;
export const COMPOSE_CHUNK_MS = 3000;
export const COMPOSE_WINDOW_MS = 60000;

export const NO_AUDIO_CAPTURED = "No audio captured.";
export const COMPOSE_RECORDING_CANCELLED = "Compose recording cancelled.";

export interface ComposeRecorderOptions {
  request: Omit<TranscribeRequest, "blob">;
  transcribe: TranscribeFn;
  getUserMedia: GetUserMedia | null;
  audioContextFactory?: AudioContextFactory;
  timers?: TimerPair;
  intervalTimer?: IntervalTimer;
  now?: () => number;
}

export interface ComposeRecorder {
  transcript: Promise<string>;
  /** Finishes now: what was heard so far is transcribed. */
  stop(): void;
  /** Drops everything; the transcript rejects with the cancel text. */
  cancel(): void;
}

export function createComposeRecorder(options: ComposeRecorderOptions): ComposeRecorder {
  const timers: TimerPair = options.timers ?? {
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  let resolve!: (text: string) => void;
  let reject!: (error: unknown) => void;
  const transcript = new Promise<string>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  // nobody may be listening yet when an early failure rejects
  transcript.catch(() => {});

  let ended = false;
  let dropAudio = false;
  let stream: MediaStream | null = null;
  let capture: ChunkedCapture | null = null;
  let detector: SilenceDetector | null = null;
  let limit: unknown = null;
  let latestWav: Uint8Array | null = null;
  const interval = options.intervalTimer ?? defaultIntervalTimer;
  // whether the microphone has delivered anything but digital zeros yet
  let signalSeen = false;
  let signalWatch: unknown = null;
  const stopSignalWatch = () => {
    if (signalWatch !== null) interval.clearInterval(signalWatch);
    signalWatch = null;
  };

  /** Stops the timer, the detector, the capture (which emits its last window) and the microphone. */
  const release = () => {
    if (limit !== null) timers.clearTimeout(limit);
    limit = null;
    stopSignalWatch();
    try {
      detector?.stop();
    } catch {
      // already stopped
    }
    detector = null;
    const running = capture;
    capture = null;
    running?.stop();
    stopTracks(stream);
    stream = null;
  };

  const fail = (error: unknown) => {
    if (ended) return;
    ended = true;
    dropAudio = true;
    release();
    latestWav = null;
    reject(error);
  };

  const finish = () => {
    if (ended) return;
    ended = true;
    release();
    const wav = latestWav;
    latestWav = null;
    if (!wav) {
      reject(new Error(NO_AUDIO_CAPTURED));
      return;
    }
    const blob = new Blob([wav as BlobPart], { type: "audio/wav" });
    options.transcribe({ ...options.request, blob }).then((reply) => resolve(typeof reply.text === "string" ? reply.text : ""), reject);
  };

  void (async () => {
    if (!options.getUserMedia) {
      fail(new DOMException("Microphone is not available", "NotFoundError"));
      return;
    }
    let opened: MediaStream;
    try {
      opened = await options.getUserMedia({ audio: true });
    } catch (error) {
      fail(error);
      return;
    }
    if (ended) {
      // stopped or cancelled while the microphone was opening
      stopTracks(opened);
      return;
    }
    stream = opened;
    const chunked = createChunkedCapture(
      opened,
      {
        onChunk: (wav) => {
          if (!dropAudio) latestWav = wav;
        },
        onError: (error) => fail(error),
      },
      { chunkMs: COMPOSE_CHUNK_MS, windowMs: COMPOSE_WINDOW_MS, audioContextFactory: options.audioContextFactory },
    );
    capture = chunked;
    if (!chunked.start()) {
      // its error has already rejected the transcript and stopped the tracks
      fail(new Error("Could not start the audio capture."));
      return;
    }
    const startDetector = () => {
      try {
        const silence = createSilenceDetector(opened, onSilence, {
          silenceMs: COMPOSE_SILENCE_MS,
          audioContextFactory: options.audioContextFactory,
          timer: options.intervalTimer,
          now: options.now,
        });
        silence.start();
        detector = silence;
      } catch {
        // without a detector the time limit still ends the recording
      }
    };
    // Exact digital zeros are no silence: the engine has not delivered the microphone's first
    // samples yet (WebKitGTK takes seconds after an idle while). A live microphone always has a
    // noise floor, so the silence time starts again until its samples arrive.
    const onSilence = () => {
      if (ended) return;
      const current = detector;
      if (!signalSeen && current && current.currentLevelDb() <= SILENCE_LEVEL_FLOOR_DB) {
        current.stop();
        detector = null;
        startDetector();
        return;
      }
      finish();
    };
    startDetector();
    signalWatch = interval.setInterval(() => {
      if (detector && detector.currentLevelDb() > SILENCE_LEVEL_FLOOR_DB) {
        signalSeen = true;
        stopSignalWatch();
      }
    }, SILENCE_POLL_MS);
    limit = timers.setTimeout(finish, COMPOSE_MAX_RECORDING_MS);
  })();

  return {
    transcript,
    stop: finish,
    cancel() {
      if (ended) return;
      fail(new Error(COMPOSE_RECORDING_CANCELLED));
    },
  };
}
