// Transcription outside the desktop shell: the recording goes to the backend as a multipart form
// straight from the page. Inside the shell the native command does this.
import { trimmedText } from "../runtime/trimmedText";
import { isPlainObject } from "../runtime/isPlainObject";
import { globalTimers, httpErrors, normalizeBackendUrl, requiredText } from "../backend/http";
import type { FetchLike, TimerPair } from "../runtime/platform";
import { inputLanguageCodes } from "../settings/languages";
import { stageTimingsFrom, type BrowserTranscriptionClient } from "./transcribeBridge";
import type { BridgeTranscription, PrivacyReceipt } from "../shell/transcription";

export interface DirectTranscriptionRequest {
  authToken: string;
  mode: string;
  inputLanguage?: string | null;
  targetLanguage: string;
  customDictionary?: string | null;
  transcriptionModel?: string | null;
  storeHistory?: boolean;
  copyToClipboard: boolean;
  blob: Blob;
}

export const DIRECT_TRANSCRIPTION_TIMEOUT_MS = 120000;
export const DIRECT_REQUEST_WARNING =
  "Transcribed by a direct backend request: the desktop app's native bridge was not detected.";
export const CLIPBOARD_WRITE_FAILED_WARNING = "The transcript could not be copied to the clipboard.";

const MODES = new Set(["transcribe_only", "clean", "translate"]);

const optionalText = (value: unknown) => (typeof value === "string" ? value.trim() : "");

/** The form fields in the order the backend reads them; refuses what it would refuse. */
export function directTranscriptionForm(request: DirectTranscriptionRequest): FormData {
  const mode = requiredText(request.mode, "mode");
  if (!MODES.has(mode)) throw new Error("invalid transcription mode");
  const inputLanguage = request.inputLanguage === undefined || request.inputLanguage === null ? "auto" : requiredText(request.inputLanguage, "inputLanguage");
  if (!(inputLanguageCodes as readonly string[]).includes(inputLanguage)) throw new Error("invalid input language");
  const targetLanguage = requiredText(request.targetLanguage, "targetLanguage");
  if (!(request.blob instanceof Blob) || request.blob.size < 1) throw new Error("audio file must be non-empty");

  const form = new FormData();
  form.append("mode", mode);
  form.append("input_language", inputLanguage);
  form.append("target_language", targetLanguage);
  form.append("source", "desktop-browser-fallback");
  const dictionary = optionalText(request.customDictionary);
  if (dictionary !== "") form.append("custom_dictionary", dictionary);
  const model = optionalText(request.transcriptionModel);
  if (model !== "" && model !== "auto") form.append("transcription_model", model);
  if (request.storeHistory === true) form.append("store_history", "true");
  form.append("file", request.blob, "microphone.webm");
  return form;
}

function privacyReceiptFrom(value: unknown): PrivacyReceipt | null {
  if (!isPlainObject(value)) return null;
  const texts = ["audio_retention_policy", "audio_received_at", "transcribed_at", "audio_discarded_at"] as const;
  if (!texts.every((key) => typeof value[key] === "string") || typeof value.audio_in_memory_ms !== "number") return null;
  return {
    audioRetentionPolicy: value.audio_retention_policy as string,
    audioReceivedAt: value.audio_received_at as string,
    transcribedAt: value.transcribed_at as string,
    audioDiscardedAt: value.audio_discarded_at as string,
    audioInMemoryMs: value.audio_in_memory_ms,
  };
}

export function readDirectTranscription(body: unknown): BridgeTranscription & { warnings: string[]; copied: boolean } {
  if (!isPlainObject(body)) throw new Error("transcription response must be an object");
  const warnings = body.warnings ?? [];
  if (!Array.isArray(warnings)) throw new Error("transcription warnings must be an array");
  if (typeof body.text !== "string") throw new Error("transcription text must be a string");
  const detected = trimmedText(body.detected_language);
  return {
    text: body.text,
    provider: "murvo-backend",
    copied: false,
    warnings: warnings.filter((w): w is string => typeof w === "string" && w.trim() !== ""),
    detectedLanguage: detected,
    privacyReceipt: privacyReceiptFrom(body.privacy_receipt),
    stageTimings: stageTimingsFrom(body.timings),
  };
}

export function createBrowserTranscriptionClient(options: {
  backendUrl: string;
  fetchImpl?: FetchLike;
  writeClipboard?: ((text: string) => Promise<void>) | null;
  timers?: TimerPair;
}): BrowserTranscriptionClient & { transcribe(request: DirectTranscriptionRequest): Promise<BridgeTranscription> } {
  const base = normalizeBackendUrl(options.backendUrl, "long");
  const fetchImpl: FetchLike = options.fetchImpl ?? ((input, init) => globalThis.fetch(input, init));
  const timers = options.timers ?? globalTimers;
  const writeClipboard = options.writeClipboard ?? null;

  return {
    async transcribe(request) {
      // checked before sending: a transcript that cannot be delivered must not spend quota
      if (request.copyToClipboard && !writeClipboard) throw new Error("Clipboard write is unavailable");
      const form = directTranscriptionForm(request);
      const token = typeof request.authToken === "string" ? request.authToken.trim() : "";
      const headers: Record<string, string> = token === "" ? {} : { Authorization: `Bearer ${token}` };
      const controller = new AbortController();
      const timer = timers.setTimeout(() => controller.abort(new DOMException("The operation timed out.", "TimeoutError")), DIRECT_TRANSCRIPTION_TIMEOUT_MS);
      let result: ReturnType<typeof readDirectTranscription>;
      try {
        const response = await fetchImpl(`${base}/api/desktop/transcribe`, { method: "POST", headers, body: form, signal: controller.signal });
        if (!response.ok) await httpErrors.throwForStatus(response, "Transcription");
        result = readDirectTranscription(JSON.parse(await response.text()) as unknown);
      } finally {
        timers.clearTimeout(timer);
      }
      if (request.copyToClipboard && writeClipboard) {
        try {
          await writeClipboard(result.text);
          result.copied = true;
        } catch {
          // the text is still delivered; only the copy is lost
          result.warnings.push(CLIPBOARD_WRITE_FAILED_WARNING);
        }
      }
      result.warnings.push(DIRECT_REQUEST_WARNING);
      return result;
    },
  };
}
