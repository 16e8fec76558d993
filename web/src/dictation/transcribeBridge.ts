// Sends one recording for transcription: the native command inside the shell, the browser client outside.
import { isPlainObject } from "../runtime/isPlainObject";
import type { Invoke } from "../shell/bridge";
import { callNative } from "../shell/commands";
import type { BridgeTranscription, StageTimings } from "../shell/transcription";

export interface TranscribeRequest {
  blob: Blob;
  mode: string;
  inputLanguage: string;
  targetLanguage: string;
  copyToClipboard: boolean;
  backendUrl: string;
  authToken: string;
  customDictionary: string;
  transcriptionModel: string;
  storeHistory: boolean;
}

export interface BrowserTranscriptionClient {
  transcribe(request: Omit<TranscribeRequest, "backendUrl">): Promise<BridgeTranscription>;
}

export interface TranscribeBridgeDeps {
  isShellRuntime: boolean;
  invoke: Invoke;
  blobToBase64: (blob: Blob) => Promise<string>;
  createTranscriptionClient?: (backendUrl: string, writeClipboard: (text: string) => Promise<void>) => BrowserTranscriptionClient;
  writeClipboard: (text: string) => Promise<void>;
}

const timingKeys: [keyof StageTimings, string][] = [
  ["sttMs", "stt_ms"],
  ["meteringMs", "metering_ms"],
  ["postPassMs", "post_pass_ms"],
  ["historyMs", "history_ms"],
  ["totalMs", "total_ms"],
];

/** The backend's snake_case timings as `StageTimings`; null when they are not an object. */
export function stageTimingsFrom(timings: unknown): StageTimings | null {
  if (!isPlainObject(timings)) return null;
  const out = {} as StageTimings;
  for (const [camel, snake] of timingKeys) {
    const value = timings[snake];
    out[camel] = typeof value === "number" && Number.isFinite(value) ? value : 0;
  }
  return out;
}

export function createTranscribeBridge(deps: TranscribeBridgeDeps) {
  /** `onSent` runs as soon as the audio has been handed on, before the reply. */
  return async function transcribe(request: TranscribeRequest, onSent?: () => void): Promise<BridgeTranscription> {
    if (deps.isShellRuntime) {
      const audioBase64 = await deps.blobToBase64(request.blob);
      // the native dispatcher reads its arguments in this order
      const sending = callNative(deps.invoke, "transcribe_microphone_audio", {
        audioBase64,
        mimeType: request.blob.type,
        mode: request.mode,
        inputLanguage: request.inputLanguage,
        targetLanguage: request.targetLanguage,
        copyToClipboard: request.copyToClipboard,
        backendUrl: request.backendUrl,
        authToken: request.authToken,
        customDictionary: request.customDictionary,
        transcriptionModel: request.transcriptionModel,
        storeHistory: request.storeHistory,
      });
      onSent?.();
      const reply = await sending;
      return { ...reply, stageTimings: stageTimingsFrom(reply.timings) };
    }
    if (!deps.createTranscriptionClient) throw new Error("Transcription is not available outside the desktop shell");
    const client = deps.createTranscriptionClient(request.backendUrl, deps.writeClipboard);
    const { backendUrl: _unused, ...rest } = request;
    void _unused;
    const sending = client.transcribe(rest);
    onSent?.();
    return sending;
  };
}

export type TranscribeFn = ReturnType<typeof createTranscribeBridge>;
