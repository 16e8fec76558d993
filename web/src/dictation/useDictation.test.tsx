import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { FakeRecorder, fakeMicStream } from "./fakeRecorder.testing";
import type { ShellPieces } from "./globalHotkeyBridge";
import { useDictation, type DictationHost, type DictationSettings } from "./useDictation";

const settle = async () => {
  for (let i = 0; i < 20; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};

function fakeHost(overrides: Partial<DictationHost> = {}, settingsOverrides: Partial<DictationSettings> = {}) {
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const listeners = new Map<string, (e: { payload: unknown }) => void>();
  const log: string[] = [];
  const state = { transcript: "", slipError: null as unknown, inputLanguage: "en" };
  const failing = new Set<string>();
  const clipboard: string[] = [];
  const storage = new MemoryStorage();
  const settings: DictationSettings = {
    mode: "clean",
    inputLanguage: "en",
    outputLanguage: "English",
    backendUrl: "http://127.0.0.1:9",
    transcriptionModel: "auto",
    autoCopy: true,
    pasteBehavior: "direct",
    storeHistory: false,
    hotkeyBehavior: "toggle",
    streamingTranscription: false,
    silenceSensitivity: "medium",
    voiceCommandsEnabled: true,
    ...settingsOverrides,
  };
  const invoke = async (cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args });
    if (failing.has(cmd)) throw `${cmd} failed`;
    if (cmd === "transcribe_microphone_audio") return { text: "hello comma world my sig", warnings: [], copied: false, provider: "fake", privacyReceipt: null, timings: null };
    return null;
  };
  const listen: ShellPieces["listen"] = async (event, handler) => {
    listeners.set(event, handler);
    return () => listeners.delete(event);
  };
  const host: DictationHost = {
    isShellRuntime: true,
    invoke,
    listen,
    blobToBase64: async (b) => `b64(${b.size})`,
    translate: null,
    settings: () => ({ ...settings, inputLanguage: state.inputLanguage as DictationSettings["inputLanguage"] }),
    setInputLanguage: (code) => (state.inputLanguage = code),
    sessionToken: () => "tok",
    getBlockedStatus: () => undefined,
    dictionaryTerms: () => ["Murvo"],
    snippets: () => [{ trigger: "my sig", expansion: "— Ann" }],
    hotkey: "Alt+Space",
    composeRecording: false,
    currentTranscript: () => state.transcript,
    setTranscript: (t) => (state.transcript = t),
    resetTranscriptForNewSession: () => log.push("reset"),
    restorePreviousReceipt: () => log.push("restore"),
    forgetPreviousReceipt: () => log.push("forget"),
    setSlipError: (e) => (state.slipError = e),
    showNotice: (t) => log.push(`notice:${t}`),
    clearNotice: () => {},
    setRetryAction: () => {},
    showStatus: (s, restore) => log.push(`status${restore ? "" : "(out)"}:${s}`),
    openHistory: () => log.push("history"),
    setGlobalHotkeyRecord: (r) => log.push(`record:${r.status}`),
    writeClipboard: async (t) => void clipboard.push(t),
    getUserMedia: async () => fakeMicStream(),
    queryMicrophonePermission: async () => "prompt",
    storage,
    controllerPlatform: {
      createMediaRecorder: (_s, o) => new FakeRecorder(o?.mimeType ?? "", () => 5000),
      isTypeSupported: (t) => t === "audio/mp4",
    },
    ...overrides,
  };
  const press = (payload: string) => act(() => listeners.get("murvo:hotkey")!({ payload }));
  return { host, calls, listeners, log, state, failing, clipboard, storage, press };
}

const commands = (calls: { cmd: string }[]) => calls.map((c) => c.cmd);

describe("useDictation", () => {
  it("hotkey pressed, pressed: records, transcribes with 11 arguments, pastes the post-processed text", async () => {
    const f = fakeHost();
    const { result } = renderHook(() => useDictation(f.host));
    await settle();
    expect(commands(f.calls)).toEqual(["murvo_set_tray_recording", "register_global_hotkey"]);
    expect(result.current.hotkeyRegistered).toBe(true);
    f.press("pressed");
    await settle();
    expect(result.current.recording).toBe(true);
    f.press("released"); // ignored in toggle
    f.press("pressed");
    await settle();
    const transcribe = f.calls.find((c) => c.cmd === "transcribe_microphone_audio")!;
    expect(Object.keys(transcribe.args!)).toHaveLength(11);
    expect(transcribe.args).toMatchObject({ mimeType: "audio/mp4", customDictionary: "Murvo", inputLanguage: "en" });
    expect(f.calls.find((c) => c.cmd === "paste_into_active_window")!.args).toEqual({ text: "hello, world — Ann" });
    expect(f.calls.filter((c) => c.cmd === "murvo_set_recording_indicator_phase").map((c) => c.args!.phase).filter((p, i, all) => p !== all[i - 1])).toEqual([
      "recording",
      "processing",
      "done",
    ]);
    expect(f.calls.filter((c) => c.cmd === "murvo_set_tray_recording").map((c) => c.args!.recording).filter((r, i, all) => r !== all[i - 1])).toEqual([false, true, false]);
    expect(result.current.recording).toBe(false);
    expect(result.current.liveText).toEqual({ settledText: "hello, world — Ann", partialText: "" });
    expect(f.state.transcript).toBe("hello, world — Ann");
    expect(f.storage.map.get("murvo_completed_test_recording")).toBe("1");
  });

  it("paste failure: preview window, copy and the fallback status", async () => {
    const f = fakeHost();
    f.failing.add("paste_into_active_window");
    renderHook(() => useDictation(f.host));
    await settle();
    f.press("pressed");
    await settle();
    f.press("pressed");
    await settle();
    expect(f.calls.find((c) => c.cmd === "murvo_show_preview_window")!.args).toEqual({ text: "hello, world — Ann" });
    expect(f.clipboard).toEqual(["hello, world — Ann"]);
    expect(f.log).toContain("status(out):Couldn't type into the active app — copied to clipboard and showing the preview instead.");
  });

  it("hold: keydown starts, keyup stops", async () => {
    const f = fakeHost({}, { hotkeyBehavior: "hold" });
    const { result } = renderHook(() => useDictation(f.host));
    await settle();
    f.press("pressed");
    await settle();
    expect(result.current.recording).toBe(true);
    f.press("released");
    await settle();
    expect(commands(f.calls)).toContain("paste_into_active_window");
  });

  it("a failed registration is shown and retried on focus", async () => {
    const f = fakeHost();
    f.failing.add("register_global_hotkey");
    const { result } = renderHook(() => useDictation(f.host));
    await settle();
    expect(result.current.hotkeyRegistrationFailed).toBe(true);
    expect(f.log).toContain("record:not_configured");
    f.failing.delete("register_global_hotkey");
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await settle();
    expect(result.current.hotkeyRegistered).toBe(true);
    expect(commands(f.calls).filter((c) => c === "register_global_hotkey")).toHaveLength(2);
  });

  it("tray start-recording starts a dictation and view-history opens History", async () => {
    const f = fakeHost();
    const { result } = renderHook(() => useDictation(f.host));
    await settle();
    act(() => f.listeners.get("murvo:tray-action")!({ payload: "view-history" }));
    act(() => f.listeners.get("murvo:tray-action")!({ payload: "start-recording" }));
    await settle();
    expect(f.log).toContain("history");
    expect(result.current.recording).toBe(true);
  });

  it("a microphone refusal becomes a microphone slip error", async () => {
    const f = fakeHost({ getUserMedia: async () => Promise.reject(new DOMException("denied", "NotAllowedError")) });
    renderHook(() => useDictation(f.host));
    await settle();
    f.press("pressed");
    await settle();
    expect(f.state.slipError).toMatchObject({ variant: "microphone", canRetry: false });
  });

  it("unmount unregisters the hotkey and stops listening", async () => {
    const f = fakeHost();
    const { unmount } = renderHook(() => useDictation(f.host));
    await settle();
    unmount();
    await settle();
    expect(commands(f.calls)).toContain("unregister_global_hotkey");
    expect(f.listeners.has("murvo:hotkey")).toBe(false);
    expect(f.listeners.has("murvo:tray-action")).toBe(false);
  });
});
