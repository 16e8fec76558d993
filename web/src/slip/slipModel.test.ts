import { describe, expect, it, vi } from "vitest";
import { assertNever } from "../components/assertNever";
import { translatorFor } from "../i18n/i18n";
import { MemoryStorage } from "../testing/memoryStorage";
import {
  applySlipWording,
  createStatusHandler,
  detectDesktopPlatform,
  firstRunStore,
  microphoneHelp,
  presentSlipError,
  quotaLabel,
  relativeTime,
  slipState,
  spokenLanguageOptions,
  statusToSlip,
  type SlipInputs,
  type SlipState,
} from "./slipModel";
import { runSlipAction, type SlipActionDeps } from "./runSlipAction";

const base: SlipInputs = {
  signedIn: true,
  firstRunDismissed: true,
  recording: false,
  processing: false,
  transcript: "",
  settledText: "a",
  partialText: "b",
  error: null,
  offline: false,
  historyEnabled: true,
  historyItemCount: 0,
};
const err = { variant: "transcription", reason: "x", canRetry: false };

describe("slipState precedence", () => {
  it.each<[string, Partial<SlipInputs>, string]>([
    ["signed out wins over everything", { signedIn: false, processing: true, error: err, offline: true }, "signedOut"],
    ["processing over recording", { processing: true, recording: true }, "processing"],
    ["recording over error", { recording: true, error: err }, "recording"],
    ["error over offline", { error: err, offline: true }, "error"],
    ["offline over idle", { offline: true, transcript: "hi" }, "offline"],
    ["first run with nothing to show", { firstRunDismissed: false }, "firstRun"],
    ["no first run once a transcript exists", { firstRunDismissed: false, transcript: " hi " }, "idleWithSlip"],
    ["no first run once a History item exists", { firstRunDismissed: false, historyItemCount: 1 }, "idleEmpty"],
    ["history on, blank transcript", { transcript: "  " }, "idleEmpty"],
    ["history off, no transcript: not the first run once dismissed", { historyEnabled: false }, "historyOff"],
  ])("%s", (_name, change, kind) => {
    expect(slipState({ ...base, ...change }).kind).toBe(kind);
  });

  it("carries the trimmed transcript and the live text", () => {
    expect(slipState({ ...base, transcript: " hi " })).toEqual({ kind: "idleWithSlip", text: "hi" });
    expect(slipState({ ...base, historyEnabled: false, transcript: " hi " })).toEqual({ kind: "historyOff", text: "hi" });
    expect(slipState({ ...base, recording: true })).toEqual({ kind: "recording", settledText: "a", partialText: "b" });
  });
});

describe("statusToSlip", () => {
  const notice = (message: string) => ({ kind: "notice", message });
  const error = (variant: string, reason: string) => ({ kind: "error", error: { variant, reason, canRetry: false } });
  it.each<[string, unknown]>([
    ["Requesting microphone permission...", null],
    ["Recording... speak now", null],
    ["Streaming… speak now", null],
    ["Transcribing...", null],
    ["Finishing transcription…", null],
    ["Voice typing is ready.", null],
    ["Transcribed and typed into the active app.", null],
    ["Transcribed. Review the preview, then paste or copy when ready.", null],
    ["   ", null],
    ["Transcribed and copied to clipboard.", notice("Copied to clipboard.")],
    ["Transcribed. Copying to clipboard...", notice("Copied to clipboard.")],
    ["Direct paste is not available outside the desktop app.", notice("Direct paste isn't available here, so the dictation was copied to the clipboard.")],
    [
      "Couldn't type into the active app — copied to clipboard and showing the preview instead.",
      notice("Couldn't type into the active app — copied to clipboard and showing the preview instead."),
    ],
    // the first rule is case-sensitive, so this falls through to "copied to clipboard"
    ["couldn't type into the active app — copied to clipboard", notice("Copied to clipboard.")],
    ["Recording was too short — start, speak, then stop.", error("transcription", "Recording was too short — start, speak, then stop.")],
    [" No speech detected. ", error("transcription", "No speech detected.")],
    ["Transcription failed: Dictation service is unavailable.", error("transcription", "Transcription failed: Dictation service is unavailable.")],
    ["Enter a backend URL before recording.", error("backend-not-ready", "Enter a backend URL before recording.")],
    [
      "Backend readiness failed. Fix backend readiness, then run the check again before recording.",
      error("backend-not-ready", "Backend readiness failed. Fix backend readiness, then run the check again before recording."),
    ],
    ["Check backend readiness before recording.", error("backend-not-ready", "Check backend readiness before recording.")],
    [
      "Log in or verify this device before recording. Murvo sends audio only after a device session is active.",
      error("blocked", "Log in or verify this device before recording. Murvo sends audio only after a device session is active."),
    ],
    ["Verify the current device session token before recording.", error("blocked", "Verify the current device session token before recording.")],
  ])("%j", (status, result) => expect(statusToSlip(status)).toEqual(result));

  it("the handler restores the previous slip before showing an error, and keeps notices apart", () => {
    const calls: string[] = [];
    const handle = createStatusHandler({
      showNotice: (m) => calls.push(`notice:${m}`),
      restorePreviousReceipt: () => calls.push("restore"),
      clearRetryAction: () => calls.push("clearRetry"),
      setError: (e) => calls.push(`error:${e.variant}`),
    });
    handle("Transcribing...");
    handle("Transcribed and copied to clipboard.");
    handle("No speech detected.");
    expect(calls).toEqual(["notice:Copied to clipboard.", "restore", "clearRetry", "error:transcription"]);
  });
});

describe("slip wording", () => {
  it.each([
    [{ variant: "transcription", reason: "", canRetry: true }, "Couldn't transcribe that", "Murvo couldn't finish this dictation.", "Try again"],
    [
      { variant: "transcription", reason: " Boom. ", canRetry: false },
      "Couldn't transcribe that",
      "Boom. The captured audio is not available to resubmit, so record it again.",
      "Record again",
    ],
    [{ variant: "microphone", reason: "", canRetry: false }, "Microphone access is blocked", "Murvo couldn't access the microphone.", "Try again"],
    [{ variant: "clipboard", reason: "", canRetry: true }, "Couldn't use the clipboard", "Murvo couldn't copy your dictation to the clipboard.", "Try again"],
    [{ variant: "blocked", reason: "", canRetry: false }, "Dictation is blocked", "Murvo needs an active, verified session before dictation can start.", "Open settings"],
    [{ variant: "backend-not-ready", reason: "Why", canRetry: false }, "Murvo isn't ready to dictate", "Why", "Open settings"],
    [{ variant: "offline", reason: "", canRetry: false }, "You're offline", "Offline — dictation resumes when you're back.", "Check again"],
  ])("presentSlipError %j", (error, title, body, actionLabel) => {
    expect(presentSlipError(error)).toEqual({ title, body, actionLabel });
  });

  it("a failed transcription reads as a dictation in English", () => {
    const p = applySlipWording(presentSlipError({ variant: "transcription", reason: "Transcription failed: x", canRetry: false }));
    expect(p).toEqual({
      title: "Couldn't finish that dictation",
      body: "Transcription failed: x The captured audio is not available to resubmit, so dictate it again.",
      actionLabel: "Dictate again",
    });
    expect(applySlipWording(presentSlipError({ variant: "clipboard", reason: "", canRetry: true })).body).toBe(
      "Murvo couldn't copy your transcript to the clipboard.",
    );
  });

  it("in Hebrew only the reworded fragments are translated", () => {
    const he = translatorFor("he");
    const lookup = (key: string, text: string) => he(key, text);
    const p = applySlipWording(presentSlipError({ variant: "transcription", reason: "", canRetry: false }), lookup);
    expect(p.title).toBe(he("slip.error.couldnt_finish_dictation"));
    expect(p.body.startsWith("Murvo couldn't finish this dictation. The captured audio is not available to resubmit, so ")).toBe(true);
    expect(p.body.endsWith(`${he("slip.error.dictate_it_again")}.`)).toBe(true);
  });
});

describe("microphone help", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows", 4],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macos", 3],
    ["Mozilla/5.0 (X11; Linux x86_64)", "other", 3],
  ] as const)("%s", (ua, platform, steps) => {
    expect(detectDesktopPlatform(ua)).toBe(platform);
    const help = microphoneHelp(platform);
    expect(help.title).toBe("Microphone access is blocked");
    expect(help.steps).toHaveLength(steps);
    expect(help.steps.at(-1)).toBe("Come back here and select “Try again”.");
  });
});

describe("relative time and quota", () => {
  const now = Date.parse("2025-01-10T12:00:00Z");
  it.each([
    [null, true, null],
    ["garbage", true, null],
    ["2025-01-10T12:00:30Z", true, "just now"],
    ["2025-01-10T11:59:01Z", true, "just now"],
    ["2025-01-10T11:55:00Z", true, "5m ago"],
    ["2025-01-10T09:00:00Z", true, "3h ago"],
    ["2025-01-08T11:00:00Z", true, "2d ago"],
    ["2025-01-10T11:55:00Z", false, "5m"],
  ])("%j ago=%s -> %j", (time, ago, text) => expect(relativeTime(time, now, undefined, ago)).toBe(text));

  it("uses the interface language's units", () => {
    const ru = translatorFor("ru");
    expect(relativeTime("2025-01-10T11:55:00Z", now, (k, t) => ru(k, t))).toBe(
      ru("slip.time.ago_template").replace("{value}", `5${ru("slip.time.minute_short")}`),
    );
  });

  const q = (quota_seconds: number, used_seconds_today: number | null) => ({ plan: null, quota_seconds, used_seconds_this_month: 0, used_seconds_today });
  it.each([
    [null, false, null],
    [q(600, 60), true, null],
    [q(0, 100), false, "Unlimited"],
    [q(1800, null), false, "30 min a day"],
    [q(1800, 89), false, "1 of 30 min today"],
    [q(1830, 90), false, "2 of 31 min today"],
  ])("quota %j loading=%s -> %j", (quota, loading, label) => expect(quotaLabel(quota, loading)).toBe(label));
});

describe("first-run store and language options", () => {
  it("reads and writes the flag, ignoring storage failures", () => {
    const storage = new MemoryStorage();
    expect(firstRunStore.load(storage)).toBe(false);
    firstRunStore.dismiss(storage);
    expect(storage.getItem("murvo-first-run-dismissed")).toBe("1");
    expect(firstRunStore.load(storage)).toBe(true);
    const denied = () => {
      throw new Error("denied");
    };
    const broken = { length: 0, key: () => null, getItem: denied, setItem: denied, removeItem: denied };
    expect(firstRunStore.load(broken)).toBe(false);
    expect(() => firstRunStore.dismiss(broken)).not.toThrow();
  });

  it("offers the spoken languages in order, auto without a tag", () => {
    expect(spokenLanguageOptions.map((o) => o.code)).toEqual(["auto", "en", "fr", "es", "de", "he", "ru", "zh", "ja"]);
    expect(spokenLanguageOptions[0]).toEqual({ code: "auto", label: "Auto" });
    expect(spokenLanguageOptions[5]).toEqual({ code: "he", label: "עברית", lang: "he" });
  });
});

describe("runSlipAction", () => {
  function deps(over: Partial<SlipActionDeps>) {
    const log: string[] = [];
    const d: SlipActionDeps = {
      slipKind: "error",
      slipError: null,
      setSlipError: (e) => log.push(`error:${e ? `${e.variant}/${e.reason}` : "null"}`),
      setRetrying: (r) => log.push(`retrying:${r}`),
      checkReadiness: () => void log.push("checkReadiness"),
      startDictation: () => void log.push("start"),
      retryLastCapture: async () => (log.push("retry"), false),
      canRetryLastCapture: () => false,
      retryMicrophoneAccess: () => void log.push("mic"),
      runRetryAction: () => void log.push("retryAction"),
      openSettings: () => void log.push("settings"),
      ...over,
    };
    return { d, log };
  }
  const e = (variant: string, canRetry = false) => ({ variant, reason: "r", canRetry });
  it.each<[string, Partial<SlipActionDeps>, string[]]>([
    ["offline checks readiness", { slipKind: "offline", slipError: e("clipboard") }, ["checkReadiness"]],
    ["no error does nothing", {}, []],
    ["transcription without retry starts anew", { slipError: e("transcription") }, ["error:null", "start"]],
    [
      "transcription retry whose audio is gone",
      { slipError: e("transcription", true) },
      ["error:null", "retrying:true", "retry", "error:transcription/The previous dictation audio is no longer available. Start a new dictation.", "retrying:false"],
    ],
    [
      "transcription retry that may be tried again",
      { slipError: e("transcription", true), canRetryLastCapture: () => true },
      ["error:null", "retrying:true", "retry", "retrying:false"],
    ],
    ["microphone", { slipError: e("microphone") }, ["mic"]],
    ["clipboard repeats the action", { slipError: e("clipboard") }, ["error:null", "retryAction"]],
    ["clipboard without an action", { slipError: e("clipboard"), runRetryAction: null }, ["error:null"]],
    ["blocked opens the settings", { slipError: e("blocked") }, ["settings"]],
    ["not ready opens the settings", { slipError: e("backend-not-ready") }, ["settings"]],
  ])("%s", async (_name, over, expected) => {
    const { d, log } = deps(over);
    await runSlipAction(d);
    expect(log).toEqual(expected);
  });

  it("a retry that throws still clears the retrying flag", async () => {
    const setRetrying = vi.fn();
    const { d } = deps({ slipError: e("transcription", true), setRetrying, retryLastCapture: () => Promise.reject(new Error("x")) });
    await runSlipAction(d);
    expect(setRetrying.mock.calls).toEqual([[true], [false]]);
  });
});

describe("assertNever", () => {
  it("a switch over the slip's states that misses one does not compile", () => {
    const title = (state: SlipState): string => {
      switch (state.kind) {
        case "signedOut":
        case "firstRun":
        case "idleEmpty":
        case "idleWithSlip":
        case "historyOff":
        case "recording":
        case "processing":
        case "error":
          return state.kind;
        default:
          // @ts-expect-error "offline" is not handled above
          return assertNever(state);
      }
    };
    expect(title({ kind: "idleEmpty" })).toBe("idleEmpty");
  });
});
