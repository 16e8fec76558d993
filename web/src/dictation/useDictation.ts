// The main window's dictation: the recorder and its callbacks into the slip, the output step,
// start and stop, and the slip's copy actions. The jobs around it (hotkey, tray, indicator,
// microphone warm-up) are hooks of their own that this one calls with its start and stop.

import { useCallback, useEffect, useMemo, useRef } from "react";
import { rewordUserError, toUserMessage } from "../backend/http";
import { nativeDirectPasteAvailableOutsideShell } from "../runtime/runtime";
import type { DesktopSettings } from "../settings/settings";
import { storageKeys } from "../settings/storageKeys";
import type { StorageLike } from "../runtime/storage";
import { localStore, safeStorage } from "../runtime/runtime";
import type { Invoke, Listen } from "../shell/bridge";
import { nativeCall } from "../shell/commands";
import { useOwnStore, useStore, type Store } from "../state/store";
import { createDictationPhaseStore, isRecordingPhase, type DictationPhaseStore } from "./dictationPhase";
import { createLatencyStats, type LatencySummary } from "./latencyStats";
import type { LiveText } from "./liveText";
import { defaultGetUserMedia, defaultQueryMicrophonePermission, probeMicrophone, type GetUserMedia } from "./microphone";
import { createCopyActions, createPostProcessor, runOutputStep, type DictationResult, type SlipErrorLike } from "./outputDispatch";
import { createRecordingController, type RecordingController, type RecordingControllerDeps } from "./recordingController";
import type { TranslateFn } from "./streamedTranslate";
import type { TextSnippet } from "./textSnippets";
import type { BrowserTranscriptionClient } from "./transcribeBridge";
import type { PrivacyReceipt } from "../shell/transcription";
import { createGlobalHotkeyBridge, createHotkeyHandler, type GlobalHotkeyBridge, type GlobalHotkeyRecord, type ShellPieces } from "./globalHotkeyBridge";
import { useHotkeyRegistration } from "./useHotkeyRegistration";
import { useIndicatorPhase } from "./useIndicatorPhase";
import { useMicrophoneWarmUp } from "./useMicrophoneWarmUp";
import { useTrayActions } from "./useTrayActions";
import { useTrayIndicatorSync } from "./useTrayIndicatorSync";

export type { IndicatorPhase } from "./useIndicatorPhase";
export type { LiveText } from "./liveText";

/** What the recorder reads of the settings, at the moment it needs them. */
export type DictationSettings = Pick<
  DesktopSettings,
  | "mode"
  | "inputLanguage"
  | "outputLanguage"
  | "backendUrl"
  | "transcriptionModel"
  | "autoCopy"
  | "pasteBehavior"
  | "storeHistory"
  | "hotkeyBehavior"
  | "streamingTranscription"
  | "silenceSensitivity"
  | "voiceCommandsEnabled"
>;

export interface DictationHost {
  isShellRuntime: boolean;
  invoke: Invoke;
  listen: ShellPieces["listen"];
  blobToBase64: (blob: Blob) => Promise<string>;
  createTranscriptionClient?: (backendUrl: string, writeClipboard: (text: string) => Promise<void>) => BrowserTranscriptionClient;
  /** The transform call with the session token bound, for streamed translation. */
  translate: TranslateFn | null;

  /** Current settings, read at the moment they are needed. */
  settings: () => DictationSettings;
  setInputLanguage: (code: string) => void;
  sessionToken: () => string;
  /** The recording gate: nothing while open, its status text otherwise. */
  getBlockedStatus: () => string | undefined;
  dictionaryTerms: () => readonly string[];
  snippets: () => readonly TextSnippet[];
  hotkey: string;
  composeRecording: boolean;

  // slip-wide state of the main window
  currentTranscript: () => string;
  setTranscript: (text: string, createdAt?: string, historyItemId?: string | null) => void;
  resetTranscriptForNewSession: () => void;
  restorePreviousReceipt: () => void;
  forgetPreviousReceipt: () => void;
  setSlipError: (error: SlipErrorLike | null) => void;
  showNotice: (text: string) => void;
  clearNotice: () => void;
  setRetryAction: (action: (() => void) | null) => void;
  /** statusToSlip over a status text; `restore` false for the output step's statuses. */
  showStatus: (status: string, restore: boolean) => void;
  openHistory: () => void;
  setGlobalHotkeyRecord: (record: GlobalHotkeyRecord) => void;

  /** The phase and the live text, when the window shares them with others; else the hook's own. */
  phase?: DictationPhaseStore;
  liveText?: Store<LiveText>;

  // platform pieces, the web view's own by default
  writeClipboard?: (text: string) => Promise<void>;
  getUserMedia?: GetUserMedia | null;
  queryMicrophonePermission?: (() => Promise<string>) | null;
  storage?: StorageLike | null;
  controllerPlatform?: Partial<
    Pick<RecordingControllerDeps, "createMediaRecorder" | "isTypeSupported" | "audioContextFactory" | "now" | "wallClock" | "timer">
  >;
  hotkeyBridge?: GlobalHotkeyBridge;
  devDumpChunksDir?: string;
}

const defaultWriteClipboard = async (text: string) => {
  if (typeof navigator === "undefined" || !navigator.clipboard?.writeText) throw new Error("Clipboard write is unavailable");
  await navigator.clipboard.writeText(text);
};

const copyErrorTemplate: SlipErrorLike = {
  variant: "clipboard",
  reason: "Murvo couldn't access the clipboard. Check Windows permissions and try again.",
  canRetry: false,
};

export function useDictation(host: DictationHost) {
  // callbacks made once read the host of the latest render
  const hostRef = useRef(host);
  useEffect(() => {
    hostRef.current = host;
  });
  const { h, call, writeClipboard, getUserMedia } = useMemo(() => {
    const h = () => hostRef.current;
    return {
      h,
      call: () => nativeCall(h().invoke),
      writeClipboard: (text: string) => (h().writeClipboard ?? defaultWriteClipboard)(text),
      getUserMedia: () => (h().getUserMedia !== undefined ? h().getUserMedia! : defaultGetUserMedia()),
    };
  }, []);
  const { isShellRuntime, invoke } = host;
  const shellCall = useMemo(() => (isShellRuntime ? nativeCall(invoke) : null), [isShellRuntime, invoke]);

  const ownPhase = useMemo(() => createDictationPhaseStore(), []);
  const phaseStore = host.phase ?? ownPhase;
  const { phase } = useStore(phaseStore);
  const recording = isRecordingPhase(phase);
  const ownLiveText = useOwnStore<LiveText>(() => ({ settledText: "", partialText: "" }));
  const liveTextStore = host.liveText ?? ownLiveText;
  const liveText = useStore(liveTextStore);
  const setLiveText = useCallback((next: LiveText) => liveTextStore.set(next), [liveTextStore]);
  const results = useOwnStore<{ warnings: string[]; privacyReceipt: PrivacyReceipt | null; latencySummary: LatencySummary | null }>(() => ({
    warnings: [],
    privacyReceipt: null,
    latencySummary: null,
  }));
  const { warnings, privacyReceipt, latencySummary } = useStore(results);
  const { indicatorPhase, indicator } = useIndicatorPhase(shellCall);

  const latency = useMemo(() => createLatencyStats(20), []);

  const controllerRef = useRef<RecordingController | null>(null);
  const stopRef = useRef<() => Promise<void>>(async () => {});
  if (controllerRef.current === null) {
    const platform = host.controllerPlatform ?? {};
    controllerRef.current = createRecordingController({
      isShellRuntime: host.isShellRuntime,
      invoke: (cmd, args) => h().invoke(cmd, args),
      blobToBase64: (blob) => h().blobToBase64(blob),
      createTranscriptionClient: host.createTranscriptionClient,
      writeClipboard,
      setStatus: (text) => h().showStatus(text, true),
      onError: (error, kind) => {
        indicator.set("hidden");
        h().restorePreviousReceipt();
        const reason =
          kind === "transcription" ? rewordUserError(toUserMessage(error, "transcription"), "dictation") : toUserMessage(error, "microphone");
        h().setSlipError({
          variant: kind,
          reason,
          canRetry: kind === "transcription" && (controllerRef.current?.canRetryLastCapture() ?? false),
        });
      },
      onNoResult: () => indicator.set("hidden"),
      onPartial: (text) => {
        const shown = h().currentTranscript();
        if (shown !== "" && text.startsWith(shown)) {
          setLiveText({ settledText: shown, partialText: text.slice(shown.length).replace(/^\s+/, "") });
        } else {
          setLiveText({ settledText: "", partialText: text });
        }
        h().setTranscript(text);
      },
      resetTranscriptForNewSession: () => {
        results.set({ warnings: [] });
        setLiveText({ settledText: "", partialText: "" });
        h().resetTranscriptForNewSession();
      },
      onRecordingStarted: (at) => {
        h().setSlipError(null);
        h().clearNotice();
        phaseStore.dispatch({ type: "started", at });
      },
      markRecordingStopped: () => {
        phaseStore.dispatch({ type: "stopMarked", at: Date.now() });
        indicator.set("processing");
        if (h().isShellRuntime) void call()("murvo_set_tray_recording", { recording: false }).catch(() => {});
      },
      onRecordingEnded: () => phaseStore.dispatch({ type: "ended" }),
      recordChunkTiming: (receipt, provider) => {
        latency.push(receipt, provider);
        results.set({ latencySummary: latency.summary() });
      },
      isRecordingActive: () => phaseStore.isRecording(),
      requestStop: () => void stopRef.current(),
      getStreamingEnabled: () => h().settings().streamingTranscription,
      getHotkeyBehavior: () => h().settings().hotkeyBehavior,
      getSilenceSensitivity: () => h().settings().silenceSensitivity,
      devDumpChunksDir: host.devDumpChunksDir,
      getUserMedia: host.getUserMedia !== undefined ? host.getUserMedia : defaultGetUserMedia(),
      ...platform,
    });
  }
  const controller = controllerRef.current;

  // built once: every piece reads the host of the moment through `h()`
  const actions = useMemo(() => {
    const postProcess = createPostProcessor({
      voiceCommandsEnabled: () => h().settings().voiceCommandsEnabled,
      inputLanguage: () => h().settings().inputLanguage,
      setInputLanguage: (code) => h().setInputLanguage(code),
      snippets: () => h().snippets(),
    });
    const copyActions = createCopyActions({
      currentTranscript: () => h().currentTranscript(),
      writeClipboard: (text) => writeClipboard(text),
      clearSlipError: () => h().setSlipError(null),
      showNotice: (text) => h().showNotice(text),
      showClipboardError: (error: SlipErrorLike, retry) => {
        h().setRetryAction(retry);
        h().setSlipError(error);
      },
    });
    const outputStep = (result: DictationResult) =>
      runOutputStep(result, {
        pasteBehavior: h().settings().pasteBehavior,
        isShellRuntime: h().isShellRuntime,
        nativeDirectPasteAvailableOutsideShell,
        applyVoiceCommands: postProcess,
        commitTranscript: (text) => {
          h().forgetPreviousReceipt();
          h().setSlipError(null);
          setLiveText({ settledText: text, partialText: "" });
          h().setTranscript(text, new Date().toISOString(), null);
          indicator.set("done");
        },
        openFloatingPreview: (text) => call()("murvo_show_preview_window", { text }),
        directPaste: (text) => call()("paste_into_active_window", { text }),
        setWarnings: (warnings) => results.set({ warnings }),
        setPrivacyReceipt: (privacyReceipt) => results.set({ privacyReceipt }),
        recordTiming: (r) => {
          latency.push(r.privacyReceipt, r.provider || "unknown", r);
          results.set({ latencySummary: latency.summary() });
        },
        writeClipboard,
        onClipboardError: () => {
          h().setRetryAction(() => void copyActions.copyTranscript());
          h().setSlipError({ ...copyErrorTemplate });
        },
        setStatus: (status) => h().showStatus(status, false),
        markTestRecordingComplete: () => {
          const storage = h().storage !== undefined ? h().storage! : localStore();
          safeStorage.set(storage, storageKeys.completedTestRecording, "1");
        },
        onNoSpeech: () => {
          indicator.set("hidden");
          h().showStatus("No speech detected.", true);
        },
      });
    const startDictation = async () => {
      const s = h().settings();
      await controller.start({
        getBlockedStatus: () => h().getBlockedStatus(),
        customDictionary: h().dictionaryTerms(),
        inputLanguage: s.inputLanguage,
        outputLanguage: s.outputLanguage,
        backendUrl: s.backendUrl,
        authToken: h().sessionToken(),
        transcriptionModel: s.transcriptionModel,
        mode: s.mode,
        autoCopy: s.autoCopy,
        pasteBehavior: s.pasteBehavior,
        storeHistory: s.storeHistory,
        onResult: outputStep,
      });
    };
    const stopDictation = async () => {
      const s = h().settings();
      await controller.stop({ mode: s.mode, outputLanguage: s.outputLanguage, translate: h().translate, onResult: outputStep });
    };
    const toggleDictation = () => (phaseStore.isRecording() ? stopDictation() : startDictation());
    const retryMicrophoneAccess = async () => {
      h().setSlipError(null);
      try {
        await probeMicrophone(getUserMedia());
      } catch (error) {
        h().setSlipError({ variant: "microphone", reason: toUserMessage(error, "microphone"), canRetry: false });
      }
    };
    const hotkeyHandler = createHotkeyHandler({
      behavior: () => h().settings().hotkeyBehavior,
      isRecording: () => phaseStore.isRecording(),
      isStartInFlight: () => controller.isStartInFlight(),
      armPendingStop: () => controller.armPendingStop(),
      start: () => void startDictation(),
      stop: () => void stopDictation(),
    });
    return { ...copyActions, startDictation, stopDictation, toggleDictation, retryMicrophoneAccess, hotkeyHandler };
  }, [controller, phaseStore, h, call, writeClipboard, getUserMedia, setLiveText, results, indicator, latency]);
  useEffect(() => {
    stopRef.current = actions.stopDictation;
  }, [actions]);

  const bridge = useMemo(
    () => host.hotkeyBridge ?? createGlobalHotkeyBridge(async () => (hostRef.current.isShellRuntime ? { invoke: hostRef.current.invoke, listen: hostRef.current.listen } : null)),
    [host.hotkeyBridge],
  );
  const setGlobalHotkeyRecord = useCallback((record: GlobalHotkeyRecord) => hostRef.current.setGlobalHotkeyRecord(record), []);

  // the order of these is the window's start-up order
  useTrayIndicatorSync(shellCall, recording || host.composeRecording, indicator);
  useMicrophoneWarmUp({
    getUserMedia: getUserMedia(),
    queryMicrophonePermission: host.queryMicrophonePermission !== undefined ? host.queryMicrophonePermission : defaultQueryMicrophonePermission(),
    originGranted: host.isShellRuntime,
  });
  const { hotkeyRegistered, hotkeyRegistrationFailed } = useHotkeyRegistration({
    enabled: host.isShellRuntime,
    bridge,
    hotkey: host.hotkey,
    handler: actions.hotkeyHandler,
    setGlobalHotkeyRecord,
  });
  const openHistory = useCallback(() => hostRef.current.openHistory(), []);
  useTrayActions(host.isShellRuntime ? (host.listen as Listen) : null, {
    isRecording: phaseStore.isRecording,
    start: useCallback(() => void actions.startDictation(), [actions]),
    openHistory,
  });

  // everything the recorder holds is released when the window goes away
  useEffect(() => () => controller.stopAllCapture(), [controller]);

  return {
    controller,
    phase,
    recording,
    liveText,
    setLiveText,
    warnings,
    privacyReceipt,
    latencySummary,
    indicatorPhase,
    setIndicatorPhase: indicator.set,
    hotkeyRegistered,
    hotkeyRegistrationFailed,
    startDictation: actions.startDictation,
    stopDictation: actions.stopDictation,
    toggleDictation: actions.toggleDictation,
    copyTranscript: actions.copyTranscript,
    copyToInsert: actions.copyToInsert,
    retryMicrophoneAccess: actions.retryMicrophoneAccess,
    canRetryLastCapture: () => controller.canRetryLastCapture(),
    retryLastCapture: () => controller.retryLastCapture(),
  };
}

export type Dictation = ReturnType<typeof useDictation>;
