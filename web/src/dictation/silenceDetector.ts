// Ends a recording by itself after a stretch without voice, above a learned noise floor.

import { silenceSensitivityMs, type SilenceSensitivity } from "../settings/settings";
import {
  closeQuietly,
  defaultAudioContextFactory,
  disconnectQuietly,
  resumeContext,
  type AnalyserLike,
  type AudioContextFactory,
  type AudioContextLike,
  type AudioNodeLike,
} from "./audioGraph";

export const SILENCE_START_THRESHOLD_DB = -50;
export const SILENCE_MARGIN_DB = 6;
export const SILENCE_MAX_THRESHOLD_DB = -25;
export const SILENCE_MIN_THRESHOLD_DB = -45;
export const DEFAULT_SILENCE_MS = 1800;
export const SILENCE_POLL_MS = 100;
export const SILENCE_CALIBRATION_MS = 800;
export const SILENCE_LEVEL_FLOOR_DB = -120;
export const SILENCE_FFT_SIZE = 1024;

export { silenceSensitivityMs, type SilenceSensitivity };

export function silenceMsFor(sensitivity: string): number {
  return (silenceSensitivityMs as Record<string, number>)[sensitivity] ?? DEFAULT_SILENCE_MS;
}

export interface IntervalTimer {
  setInterval(handler: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const defaultIntervalTimer: IntervalTimer = {
  setInterval: (handler, ms) => globalThis.setInterval(handler, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

export interface SilenceDetectorOptions {
  silenceMs?: number;
  audioContextFactory?: AudioContextFactory;
  now?: () => number;
  timer?: IntervalTimer;
}

export interface SilenceDetector {
  start(): void;
  stop(): void;
  currentLevelDb(): number;
  currentThresholdDb(): number;
  msSinceLastVoice(): number;
  sampleCount(): number;
  hasFired(): boolean;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function createSilenceDetector(
  stream: MediaStream,
  onSilence: () => void,
  options: SilenceDetectorOptions = {},
): SilenceDetector {
  const silenceMs = options.silenceMs ?? DEFAULT_SILENCE_MS;
  const factory = options.audioContextFactory ?? defaultAudioContextFactory;
  const now = options.now ?? (() => Date.now());
  const timer = options.timer ?? defaultIntervalTimer;

  let context: AudioContextLike | null = null;
  let source: AudioNodeLike | null = null;
  let analyser: AnalyserLike | null = null;
  let buffer: Float32Array | null = null;
  let handle: unknown = null;
  let running = false;
  let everStarted = false;
  let startedAt = 0;
  let lastVoiceAt = 0;
  let fired = false;
  let calibration: number[] = [];
  let learned = false;
  let threshold = SILENCE_START_THRESHOLD_DB;
  let level = Number.NEGATIVE_INFINITY;
  let polls = 0;

  const poll = () => {
    if (!analyser || !buffer) return;
    polls++;
    analyser.getFloatTimeDomainData(buffer);
    let energy = 0;
    for (let i = 0; i < buffer.length; i++) energy += buffer[i] * buffer[i];
    const rms = Math.sqrt(energy / buffer.length);
    level = rms === 0 ? SILENCE_LEVEL_FLOOR_DB : Math.max(20 * Math.log10(rms), SILENCE_LEVEL_FLOOR_DB);
    const t = now();

    if (t - startedAt < SILENCE_CALIBRATION_MS) {
      if (level > SILENCE_LEVEL_FLOOR_DB) calibration.push(level);
      lastVoiceAt = t;
      return;
    }
    if (calibration.length > 0) {
      const sorted = calibration.sort((a, b) => a - b);
      const floor = sorted[Math.floor(sorted.length / 2)];
      threshold = clamp(floor + SILENCE_MARGIN_DB, SILENCE_MIN_THRESHOLD_DB, SILENCE_MAX_THRESHOLD_DB);
      calibration = [];
      learned = true;
    } else if (!learned && level > SILENCE_LEVEL_FLOOR_DB) {
      // The calibration heard only digital zeros (the microphone's samples had not reached this
      // graph yet): it starts again at the first audible level, or the start threshold would take
      // a quiet room for voice and never stop the recording.
      startedAt = t;
      calibration.push(level);
      lastVoiceAt = t;
      return;
    }
    if (level < threshold - SILENCE_MARGIN_DB) {
      threshold = Math.max(0.98 * threshold + 0.02 * (level + SILENCE_MARGIN_DB), SILENCE_MIN_THRESHOLD_DB);
    }
    if (level > threshold) {
      lastVoiceAt = t;
      return;
    }
    if (t - lastVoiceAt >= silenceMs && !fired) {
      fired = true;
      try {
        onSilence();
      } catch {
        // the detector's own state must survive a faulty callback
      }
    }
  };

  return {
    start() {
      if (running) return;
      const ctx = factory();
      try {
        const src = ctx.createMediaStreamSource(stream);
        const node = ctx.createAnalyser();
        node.fftSize = SILENCE_FFT_SIZE;
        src.connect(node);
        context = ctx;
        source = src;
        analyser = node;
      } catch (error) {
        closeQuietly(ctx);
        throw error;
      }
      resumeContext(ctx);
      buffer = new Float32Array(SILENCE_FFT_SIZE);
      startedAt = now();
      lastVoiceAt = startedAt;
      fired = false;
      calibration = [];
      learned = false;
      threshold = SILENCE_START_THRESHOLD_DB;
      polls = 0;
      running = true;
      everStarted = true;
      handle = timer.setInterval(poll, SILENCE_POLL_MS);
    },
    stop() {
      if (handle !== null) timer.clearInterval(handle);
      handle = null;
      disconnectQuietly(source);
      source = null;
      analyser = null;
      buffer = null;
      closeQuietly(context);
      context = null;
      running = false;
    },
    currentLevelDb: () => level,
    currentThresholdDb: () => threshold,
    msSinceLastVoice: () => (everStarted ? now() - lastVoiceAt : 0),
    sampleCount: () => polls,
    hasFired: () => fired,
  };
}
