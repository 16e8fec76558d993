// The slip's state machine, its error variants and the classification of status texts.
import type { QuotaInfo } from "../backend/quota";
import { spokenLanguagePickerOrder, languageOwnNames, type InputLanguageCode } from "../settings/languages";
import type { StorageLike } from "../runtime/storage";
import { storageKeys } from "../settings/storageKeys";

export type Lookup = (key: string, english: string) => string;
const english: Lookup = (_key, text) => text;

export interface SlipError {
  variant: string;
  reason: string;
  canRetry: boolean;
}

export type SlipState =
  | { kind: "signedOut" }
  | { kind: "processing"; settledText: string; partialText: string }
  | { kind: "recording"; settledText: string; partialText: string }
  | { kind: "error"; error: SlipError }
  | { kind: "offline" }
  | { kind: "firstRun" }
  | { kind: "idleWithSlip"; text: string }
  | { kind: "idleEmpty" }
  | { kind: "historyOff"; text: string };

export type SlipKind = SlipState["kind"];

export interface SlipInputs {
  signedIn: boolean;
  firstRunDismissed: boolean;
  recording: boolean;
  processing: boolean;
  transcript: string;
  settledText: string;
  partialText: string;
  error: SlipError | null;
  offline: boolean;
  historyEnabled: boolean;
  historyItemCount: number;
}

/** The first rule that holds decides. */
export function slipState(i: SlipInputs): SlipState {
  if (!i.signedIn) return { kind: "signedOut" };
  if (i.processing) return { kind: "processing", settledText: i.settledText, partialText: i.partialText };
  if (i.recording) return { kind: "recording", settledText: i.settledText, partialText: i.partialText };
  if (i.error) return { kind: "error", error: i.error };
  if (i.offline) return { kind: "offline" };
  const text = i.transcript.trim();
  if (!i.firstRunDismissed && text === "" && i.historyItemCount === 0) return { kind: "firstRun" };
  if (i.historyEnabled) return text !== "" ? { kind: "idleWithSlip", text } : { kind: "idleEmpty" };
  return { kind: "historyOff", text };
}

export interface SlipPresentation {
  title: string;
  body: string;
  actionLabel: string;
}

const VARIANTS: Record<string, { title: string; body: string; action: string }> = {
  transcription: { title: "Couldn't transcribe that", body: "Murvo couldn't finish this dictation.", action: "Try again" },
  microphone: { title: "Microphone access is blocked", body: "Murvo couldn't access the microphone.", action: "Try again" },
  clipboard: { title: "Couldn't use the clipboard", body: "Murvo couldn't copy your dictation to the clipboard.", action: "Try again" },
  blocked: { title: "Dictation is blocked", body: "Murvo needs an active, verified session before dictation can start.", action: "Open settings" },
  "backend-not-ready": { title: "Murvo isn't ready to dictate", body: "The configured backend is not ready for dictation.", action: "Open settings" },
  offline: { title: "You're offline", body: "Offline — dictation resumes when you're back.", action: "Check again" },
};

export const AUDIO_NOT_AVAILABLE = "The captured audio is not available to resubmit, so record it again.";
export const AUDIO_GONE_REASON = "The previous dictation audio is no longer available. Start a new dictation.";

export function presentSlipError(error: SlipError): SlipPresentation {
  const variant = VARIANTS[error.variant] ?? VARIANTS.transcription;
  let body = error.reason.trim() || variant.body;
  let actionLabel = variant.action;
  if (error.variant === "transcription" && !error.canRetry) {
    body = `${body} ${AUDIO_NOT_AVAILABLE}`;
    actionLabel = "Record again";
  }
  return { title: variant.title, body, actionLabel };
}

export const offlinePresentation = (): SlipPresentation => presentSlipError({ variant: "offline", reason: "", canRetry: true });

const replaceFirst = (text: string, from: string, to: string) => {
  const at = text.indexOf(from);
  return at === -1 ? text : text.slice(0, at) + to + text.slice(at + from.length);
};

/** Dictation wording over the English error texts; only the replaced fragments are translated. */
export function applySlipWording(p: SlipPresentation, lookup: Lookup = english): SlipPresentation {
  const title = replaceFirst(p.title, "Couldn't transcribe that", lookup("slip.error.couldnt_finish_dictation", "Couldn't finish that dictation"));
  let body = replaceFirst(p.body, "copy your dictation", lookup("slip.error.copy_transcript", "copy your transcript"));
  body = replaceFirst(body, "record it again", lookup("slip.error.dictate_it_again", "dictate it again"));
  const actionLabel = p.actionLabel === "Record again" ? lookup("slip.error.dictate_again", "Dictate again") : p.actionLabel;
  return { title, body, actionLabel };
}

export type StatusClassification = { kind: "notice"; message: string } | { kind: "error"; error: SlipError };

export const DIRECT_PASTE_NOTICE = "Direct paste isn't available here, so the dictation was copied to the clipboard.";
export const COPIED_NOTICE = "Copied to clipboard.";

export function statusToSlip(status: string, lookup: Lookup = english): StatusClassification | null {
  const s = status.trim();
  if (s === "") return null;
  const lower = s.toLowerCase();
  const has = (...parts: string[]) => parts.some((p) => lower.includes(p));
  const error = (variant: string): StatusClassification => ({ kind: "error", error: { variant, reason: s, canRetry: false } });
  if (s.startsWith("Couldn't type into the active app")) return { kind: "notice", message: s };
  if (has("direct paste is not available")) return { kind: "notice", message: lookup("status.direct_paste_unavailable", DIRECT_PASTE_NOTICE) };
  if (has("copied to clipboard", "copying to clipboard")) return { kind: "notice", message: lookup("status.copied_to_clipboard", COPIED_NOTICE) };
  if (has("recording was too short", "no speech detected") || lower.startsWith("transcription failed:")) return error("transcription");
  if (has("backend", "backend url", "readiness")) return error("backend-not-ready");
  if (has("log in", "verify this device", "verify the current device", "session token", "voice typing is blocked")) return error("blocked");
  return null;
}

export interface StatusHandlerCallbacks {
  showNotice(message: string): void;
  restorePreviousReceipt(): void;
  clearRetryAction(): void;
  setError(error: SlipError): void;
}

/** For a status text: a notice is shown; an error puts the previous slip back, drops the retry and shows the error. */
export function createStatusHandler(cb: StatusHandlerCallbacks): (status: string) => void {
  return (status) => {
    const result = statusToSlip(status);
    if (!result) return;
    if (result.kind === "notice") {
      cb.showNotice(result.message);
      return;
    }
    cb.restorePreviousReceipt();
    cb.clearRetryAction();
    cb.setError(result.error);
  };
}

export type DesktopPlatform = "windows" | "macos" | "other";

export function detectDesktopPlatform(userAgent: string | null | undefined): DesktopPlatform {
  const ua = (userAgent ?? "").toLowerCase();
  if (ua.includes("windows")) return "windows";
  if (ua.includes("mac os") || ua.includes("macintosh")) return "macos";
  return "other";
}

export function microphoneHelp(platform: DesktopPlatform, lookup: Lookup = english): { title: string; steps: string[] } {
  const tryAgain = lookup("error.mic.step_try_again", "Come back here and select “Try again”.");
  const steps: Record<DesktopPlatform, string[]> = {
    windows: [
      lookup("error.mic.step_windows_settings", "Open Windows Settings → Privacy & security → Microphone."),
      lookup("error.mic.step_windows_toggles", "Turn on “Microphone access” and “Let apps access your microphone”."),
      lookup("error.mic.step_windows_allow", "Make sure Murvo (or your desktop apps) is allowed."),
      tryAgain,
    ],
    macos: [
      lookup("error.mic.step_macos_settings", "Open System Settings → Privacy & Security → Microphone."),
      lookup("error.mic.step_macos_toggle", "Enable the toggle next to Murvo."),
      tryAgain,
    ],
    other: [
      lookup("error.mic.step_other_settings", "Open your system or browser microphone settings."),
      lookup("error.mic.step_other_allow", "Allow microphone access for Murvo."),
      tryAgain,
    ],
  };
  return { title: lookup("error.mic.title", "Microphone access is blocked"), steps: steps[platform] };
}

export const firstRunStore = {
  load(storage: StorageLike | null | undefined): boolean {
    try {
      return storage?.getItem(storageKeys.firstRunDismissed) === "1";
    } catch {
      return false;
    }
  },
  dismiss(storage: StorageLike | null | undefined): void {
    try {
      storage?.setItem(storageKeys.firstRunDismissed, "1");
    } catch {
      // the guide then shows again next start
    }
  },
};

/** "5m ago"-style time of the slip; null without a time or when it does not parse. */
export function relativeTime(time: string | null | undefined, now: number, lookup: Lookup = english, ago = true): string | null {
  if (!time) return null;
  const at = Date.parse(time);
  if (!Number.isFinite(at)) return null;
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  // "just now" reads whole without "ago"
  if (seconds < 60) return lookup("slip.time.just_now", "just now");
  let value: string;
  if (seconds < 3600) value = `${Math.floor(seconds / 60)}${lookup("slip.time.minute_short", "m")}`;
  else if (seconds < 86400) value = `${Math.floor(seconds / 3600)}${lookup("slip.time.hour_short", "h")}`;
  else value = `${Math.floor(seconds / 86400)}${lookup("slip.time.day_short", "d")}`;
  return ago ? lookup("slip.time.ago_template", "{value} ago").split("{value}").join(value) : value;
}

export function quotaLabel(quota: QuotaInfo | null, loading: boolean): string | null {
  if (loading || !quota) return null;
  if (quota.quota_seconds === 0) return "Unlimited";
  const minutes = (seconds: number) => Math.round(seconds / 60);
  if (quota.used_seconds_today === null) return `${minutes(quota.quota_seconds)} min a day`;
  return `${minutes(quota.used_seconds_today)} of ${minutes(quota.quota_seconds)} min today`;
}

export interface SpokenLanguageOption {
  code: InputLanguageCode;
  label: string;
  lang?: string;
}

/** The popover's options, in order; "Auto" carries no language tag. */
export const spokenLanguageOptions: readonly SpokenLanguageOption[] = spokenLanguagePickerOrder.map((code) =>
  code === "auto" ? { code, label: "Auto" } : { code, label: languageOwnNames[code], lang: code },
);
