// The main window's dictation road as one hook that `App` calls: the recorder and its callbacks,
// the output step, the hotkey registration and listener, tray actions, tray and indicator state,
// the microphone warm-up and the slip's copy actions. `App` keeps the slip-wide state (transcript,
// error slip, notice, previous receipt) and hands the operations on it in `host`.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { toUserMessage } from "../backend/http";
import { storageKeys } from "../settings/storageKeys";
import type { StorageLike } from "../settings/storage";
import { rewordUserError, type SlipError } from "../slip/slipModel";
import { createLatencyStats, type LatencySummary } from "./latencyStats";
import {
  defaultGetUserMedia,
  defaultQueryMicrophonePermission,
  probeMicrophone,
  warmUpMicrophone,
  type GetUserMedia,
} from "./microphone";
import {
  createCopyActions,
  createPostProcessor,
  runOutputStep,
  type DictationResult,
  type PasteBehavior,
  type SlipErrorLike,
} from "./outputDispatch";
import { createRecordingController, type RecordingController, type RecordingControllerDeps } from "./recordingController";
import type { TranslateFn } from "./streamedTranslate";
import type { TextSnippet } from "./textSnippets";
import type { BrowserTranscriptionClient, PrivacyReceipt } from "./transcribeBridge";
import {
  TRAY_ACTION_EVENT,
  createGlobalHotkeyBridge,
  createHotkeyHandler,
  createTrayActionHandler,
  runHotkeyRegistration,
  type GlobalHotkeyBridge,
  type GlobalHotkeyRecord,
  type ShellPieces,
} from "./globalHotkeyBridge";

export type IndicatorPhase = "recording" | "processing" | "done" | "hidden";

export interface DictationSettings {
  mode: string;
  inputLanguage: string;
  outputLanguage: string;
  backendUrl: string;
  transcriptionModel: string;
  autoCopy: boolean;
  pasteBehavior: PasteBehavior;
  storeHistory: boolean;
  hotkeyBehavior: string;
  streamingTranscription: boolean;
  silenceSensitivity: string;
  voiceCommandsEnabled: boolean;
}

export interface LiveText {
  settledText: string;
  partialText: string;
}

export interface DictationHost {
  isShellRuntime: boolean;
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: ShellPieces["listen"];
  blobToBase64: (blob: Blob) => Promise<string>;
  createTranscriptionClient?: (backendUrl: string, writeClipboard: (text: string) => Promise<void>) => BrowserTranscriptionClient;
  /** The transform call with the session token bound, for streamed translation. */
  translate: TranslateFn | null;

  /** Current settings, read at the moment they are needed (mirrors). */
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
  setSlipError: (error: SlipError | null) => void;
  showNotice: (text: string) => void;
  clearNotice: () => void;
  setRetryAction: (action: (() => void) | null) => void;
  /** statusToSlip over a status text; `restore` false for the output step's statuses. */
  showStatus: (status: string, restore: boolean) => void;
  openHistory: () => void;
  setGlobalHotkeyRecord: (record: GlobalHotkeyRecord) => void;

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

function defaultStorage(): StorageLike | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function useDictation(host: DictationHost) {
  const hostRef = useRef(host);
  hostRef.current = host;
  const h = () => hostRef.current;

  const [recording, setRecordingState] = useState(false);
  const recordingRef = useRef(false);
  const setRecording = (value: boolean) => {
    recordingRef.current = value;
    setRecordingState(value);
  };
  const [recordingStartedAt, setRecordingStartedAt] = useState<number | null>(null);
  const [recordingStoppedAt, setRecordingStoppedAt] = useState<number | null>(null);
  const stoppedRef = useRef<number | null>(null);
  const [liveText, setLiveText] = useState<LiveText>({ settledText: "", partialText: "" });
  const [warnings, setWarnings] = useState<string[]>([]);
  const [privacyReceipt, setPrivacyReceipt] = useState<PrivacyReceipt | null>(null);
  const [latencySummary, setLatencySummary] = useState<LatencySummary | null>(null);
  const [hotkeyRegistered, setHotkeyRegistered] = useState(false);
  const [hotkeyRegistrationFailed, setHotkeyRegistrationFailed] = useState(false);
  const [hotkeyRetry, setHotkeyRetry] = useState(0);
  const indicatorPhaseRef = useRef<IndicatorPhase>("hidden");
  const [indicatorPhase, setIndicatorPhaseState] = useState<IndicatorPhase>("hidden");

  const latency = useMemo(() => createLatencyStats(20), []);
  const writeClipboard = (text: string) => (h().writeClipboard ?? defaultWriteClipboard)(text);
  const getUserMedia = () => (h().getUserMedia !== undefined ? h().getUserMedia! : defaultGetUserMedia());

  const setIndicatorPhase = useCallback((phase: IndicatorPhase) => {
    indicatorPhaseRef.current = phase;
    setIndicatorPhaseState(phase);
    if (hostRef.current.isShellRuntime)
      void hostRef.current.invoke("murvo_set_recording_indicator_phase", { phase }).catch(() => {});
  }, []);

  const controllerRef = useRef<RecordingController | null>(null);
  if (controllerRef.current === null) {
    const platform = host.controllerPlatform ?? {};
    controllerRef.current = createRecordingController({
      isShellRuntime: host.isShellRuntime,
      invoke: ((cmd: string, args?: Record<string, unknown>) => h().invoke(cmd, args)) as RecordingControllerDeps["invoke"],
      blobToBase64: (blob) => h().blobToBase64(blob),
      createTranscriptionClient: host.createTranscriptionClient,
      writeClipboard,
      setStatus: (text) => h().showStatus(text, true),
      onError: (error, kind) => {
        setIndicatorPhase("hidden");
        h().restorePreviousReceipt();
        const reason =
          kind === "transcription" ? rewordUserError(toUserMessage(error, "transcription"), "dictation") : toUserMessage(error, "microphone");
        h().setSlipError({
          variant: kind,
          reason,
          canRetry: kind === "transcription" && (controllerRef.current?.canRetryLastCapture() ?? false),
        });
      },
      onNoResult: () => setIndicatorPhase("hidden"),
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
        setWarnings([]);
        setLiveText({ settledText: "", partialText: "" });
        h().resetTranscriptForNewSession();
      },
      onRecordingStarted: (at) => {
        h().setSlipError(null);
        h().clearNotice();
        setRecordingStartedAt(at);
        stoppedRef.current = null;
        setRecordingStoppedAt(null);
        setRecording(true);
      },
      markRecordingStopped: () => {
        if (stoppedRef.current === null) {
          stoppedRef.current = Date.now();
          setRecordingStoppedAt(stoppedRef.current);
        }
        setIndicatorPhase("processing");
        if (h().isShellRuntime) void h().invoke("murvo_set_tray_recording", { recording: false }).catch(() => {});
      },
      onRecordingEnded: () => setRecording(false),
      recordChunkTiming: (receipt, provider) => {
        latency.push(receipt, provider);
        setLatencySummary(latency.summary());
      },
      isRecordingActive: () => recordingRef.current,
      requestStop: () => void stopDictationRef.current(),
      getStreamingEnabled: () => h().settings().streamingTranscription,
      getHotkeyBehavior: () => h().settings().hotkeyBehavior,
      getSilenceSensitivity: () => h().settings().silenceSensitivity,
      devDumpChunksDir: host.devDumpChunksDir,
      getUserMedia: host.getUserMedia !== undefined ? host.getUserMedia : defaultGetUserMedia(),
      ...platform,
    });
  }
  const controller = controllerRef.current;

  const postProcess = useMemo(
    () =>
      createPostProcessor({
        voiceCommandsEnabled: () => hostRef.current.settings().voiceCommandsEnabled,
        inputLanguage: () => hostRef.current.settings().inputLanguage,
        setInputLanguage: (code) => hostRef.current.setInputLanguage(code),
        snippets: () => hostRef.current.snippets(),
      }),
    [],
  );

  const copyActions = useMemo(
    () =>
      createCopyActions({
        currentTranscript: () => hostRef.current.currentTranscript(),
        writeClipboard: (text) => writeClipboard(text),
        clearSlipError: () => hostRef.current.setSlipError(null),
        showNotice: (text) => hostRef.current.showNotice(text),
        showClipboardError: (error: SlipErrorLike, retry) => {
          hostRef.current.setRetryAction(retry);
          hostRef.current.setSlipError(error);
        },
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const outputStep = useCallback(
    (result: DictationResult) =>
      runOutputStep(result, {
        pasteBehavior: h().settings().pasteBehavior,
        isShellRuntime: h().isShellRuntime,
        nativeDirectPasteAvailableOutsideShell: false,
        applyVoiceCommands: postProcess,
        commitTranscript: (text) => {
          h().forgetPreviousReceipt();
          h().setSlipError(null);
          setLiveText({ settledText: text, partialText: "" });
          h().setTranscript(text, new Date().toISOString(), null);
          setIndicatorPhase("done");
        },
        openFloatingPreview: (text) => h().invoke("murvo_show_preview_window", { text }),
        directPaste: (text) => h().invoke("paste_into_active_window", { text }),
        setWarnings,
        setPrivacyReceipt,
        recordTiming: (r) => {
          latency.push(r.privacyReceipt, r.provider || "unknown", r);
          setLatencySummary(latency.summary());
        },
        writeClipboard,
        onClipboardError: () => {
          h().setRetryAction(() => void copyActions.copyTranscript());
          h().setSlipError({ ...copyErrorTemplate });
        },
        setStatus: (status) => h().showStatus(status, false),
        markTestRecordingComplete: () => {
          const storage = h().storage !== undefined ? h().storage! : defaultStorage();
          try {
            storage?.setItem(storageKeys.completedTestRecording, "1");
          } catch {
            // only a flag
          }
        },
        onNoSpeech: () => {
          setIndicatorPhase("hidden");
          h().showStatus("No speech detected.", true);
        },
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const startDictation = useCallback(async () => {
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
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const stopDictation = useCallback(async () => {
    const s = h().settings();
    await controller.stop({ mode: s.mode, outputLanguage: s.outputLanguage, translate: h().translate, onResult: outputStep });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const stopDictationRef = useRef(stopDictation);
  stopDictationRef.current = stopDictation;

  const toggleDictation = useCallback(() => (recordingRef.current ? stopDictation() : startDictation()), [startDictation, stopDictation]);

  const retryMicrophoneAccess = useCallback(async () => {
    h().setSlipError(null);
    try {
      await probeMicrophone(getUserMedia());
    } catch (error) {
      h().setSlipError({ variant: "microphone", reason: toUserMessage(error, "microphone"), canRetry: false });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Dictation hotkey: register, listen, and re-register on a change or a retry.
  const bridge = useMemo(
    () => host.hotkeyBridge ?? createGlobalHotkeyBridge(async () => (hostRef.current.isShellRuntime ? { invoke: hostRef.current.invoke, listen: hostRef.current.listen } : null)),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );
  useEffect(() => {
    if (!hostRef.current.isShellRuntime) return;
    const handler = createHotkeyHandler({
      behavior: () => hostRef.current.settings().hotkeyBehavior,
      isRecording: () => recordingRef.current,
      isStartInFlight: () => controller.isStartInFlight(),
      armPendingHoldStop: () => controller.armPendingHoldStop(),
      start: () => void startDictation(),
      stop: () => void stopDictation(),
    });
    return runHotkeyRegistration({
      bridge,
      hotkey: host.hotkey,
      setFlags: (registered, failed) => {
        setHotkeyRegistered(registered);
        setHotkeyRegistrationFailed(failed);
      },
      setGlobalHotkeyRecord: (record) => hostRef.current.setGlobalHotkeyRecord(record),
      handler,
    });
  }, [host.hotkey, hotkeyRetry, bridge, controller, startDictation, stopDictation]);

  // A failed registration is retried whenever the main window gets the focus.
  useEffect(() => {
    if (!hotkeyRegistrationFailed || typeof window === "undefined") return;
    const onFocus = () => setHotkeyRetry((n) => n + 1);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [hotkeyRegistrationFailed]);

  // Tray menu actions, once.
  useEffect(() => {
    if (!hostRef.current.isShellRuntime) return;
    let cancelled = false;
    let off: (() => void) | null = null;
    const handle = createTrayActionHandler({
      isRecording: () => recordingRef.current,
      start: () => void startDictation(),
      openHistory: () => hostRef.current.openHistory(),
    });
    void hostRef.current
      .listen(TRAY_ACTION_EVENT, (event) => handle(event.payload))
      .then((unlisten) => {
        if (cancelled) unlisten();
        else off = unlisten;
      })
      .catch(() => {});
    return () => {
      cancelled = true;
      try {
        off?.();
      } catch {
        // already gone
      }
    };
  }, [startDictation]);

  // Tray blinking and the indicator follow either recording flag.
  useEffect(() => {
    if (!hostRef.current.isShellRuntime) return;
    const active = recording || host.composeRecording;
    void hostRef.current.invoke("murvo_set_tray_recording", { recording: active }).catch(() => {});
    if (active) setIndicatorPhase("recording");
    else if (indicatorPhaseRef.current === "recording") setIndicatorPhase("hidden");
  }, [recording, host.composeRecording, setIndicatorPhase]);

  // Warm the microphone once, and release everything when the window goes away.
  useEffect(() => {
    void warmUpMicrophone({
      getUserMedia: getUserMedia(),
      queryMicrophonePermission:
        hostRef.current.queryMicrophonePermission !== undefined ? hostRef.current.queryMicrophonePermission : defaultQueryMicrophonePermission(),
    });
    return () => controller.stopAllCapture();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [controller]);

  return {
    controller,
    recording,
    recordingStartedAt,
    recordingStoppedAt,
    liveText,
    setLiveText,
    warnings,
    privacyReceipt,
    latencySummary,
    indicatorPhase,
    setIndicatorPhase,
    hotkeyRegistered,
    hotkeyRegistrationFailed,
    startDictation,
    stopDictation,
    toggleDictation,
    copyTranscript: copyActions.copyTranscript,
    copyToInsert: copyActions.copyToInsert,
    retryMicrophoneAccess,
    canRetryLastCapture: () => controller.canRetryLastCapture(),
    retryLastCapture: () => controller.retryLastCapture(),
  };
}

const copyErrorTemplate: SlipError = {
  variant: "clipboard",
  reason: "Murvo couldn't access the clipboard. Check Windows permissions and try again.",
  canRetry: false,
};

export type Dictation = ReturnType<typeof useDictation>;
