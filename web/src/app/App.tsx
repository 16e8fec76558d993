// The main window: every piece of its state, its start-up work in a fixed order, and its layout.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createAccountFlows, startVerificationPolling, type AccountPort } from "../backend/accountFlows";
import { createAuthClient, type AuthClient, type DeviceRecord, type PendingVerification, type SessionContext } from "../backend/authClient";
import { comparableBackendUrl } from "../backend/http";
import { fetchUsage, type QuotaInfo } from "../backend/quota";
import {
  backendReachable as reachableFrom,
  backendReadiness,
  createReadinessChecker,
  createReadinessClient,
  type ReadinessClient,
  type ReadinessResponse,
} from "../backend/readiness";
import { createAccountRequestGuard, createAuthRequestGuard, createReadinessRequestGuard } from "../backend/requestGuards";
import { createKeychainAdapter, createSessionTokenStore } from "../backend/sessionToken";
import { ShortcutsDialog } from "../components/ShortcutsDialog";
import { ChevronLeftIcon } from "../components/icons";
import { Splash, useSplashPresence } from "../components/Splash";
import { useDesktopIntegration } from "../desktop/useDesktopIntegration";
import { LocaleProvider } from "../i18n/LocaleProvider";
import { resolveLocale } from "../i18n/i18n";
import { createWindowKeyHandler, focusTarget } from "../keyboard/keyboardShortcuts";
import type { DictationMode, InputLanguageCode, UiLanguage } from "../settings/languages";
import { loadSettings, persistSettings, type DesktopSettings, type PasteBehavior } from "../settings/settings";
import { storageKeys } from "../settings/storageKeys";
import { WINDOW_AWARE_SETTINGS_CHANGED_EVENT } from "../settings/windowAwareSettings";
import { SlipCard, type SlipHistoryItem } from "../slip/SlipCard";
import { DictionaryScreen } from "../dictation/DictionaryScreen";
import { SnippetScreen } from "../dictation/SnippetScreen";
import {
  loadDictionary,
  loadDictionaryCategories,
  saveDictionary,
  saveDictionaryCategories,
  type DictionaryCategories,
} from "../dictation/customDictionary";
import { loadSnippets, saveSnippets, type TextSnippet } from "../dictation/textSnippets";
import { trayTooltip } from "../dictation/outputDispatch";
import { blockedStatus } from "../dictation/recordingGate";
import { useDictation, type Dictation, type DictationSettings } from "../dictation/useDictation";
import { blobToBase64 } from "../runtime/runtime";
import { runSlipAction } from "../slip/runSlipAction";
import { useGateRefusalReset } from "../slip/useGateRefusalReset";
import { createStatusHandler, firstRunStore, quotaLabel as quotaLabelOf, slipState, type SlipError } from "../slip/slipModel";
import { DeveloperOptions } from "./DeveloperOptions";
import { KeychainWarning } from "./KeychainWarning";
import { captureException } from "./crashReports";
import { defaultPlatform, safeStorage, type AppPlatform } from "./platform";
import { roomForTopic, roomTitles, settingsRoomIds, settingsSummaries, type SettingsRoomId, type SettingsTopic } from "./summaries";
import { TopBar, formatElapsed, originOf, type NavigationOrigin } from "./TopBar";
import "./app.css";

export type View = "record" | "history" | "settings";
export interface SettingsNavigation {
  room: SettingsRoomId | null;
  revision: number;
}
interface PendingFocus {
  kind: "heading" | "roomRow";
  room?: SettingsRoomId | null;
  fromKeyboard: boolean;
}
export interface LiveText {
  settledText: string;
  partialText: string;
}
interface SlipContent {
  text: string;
  createdAt: string | null;
  historyItemId: string | null;
}

export const NOTICE_MS = 4500;
export const READINESS_INTERVAL_MS = 30000;
export const CLOCK_TICK_MS = 1000;
const DEVICE_NAME = "Murvo desktop";
const devLoginEmail = (import.meta.env?.VITE_MURVO_DEV_LOGIN_EMAIL as string | undefined) ?? "";

/** A value held in state and in a mirror that callbacks registered once can read. */
function useMirrored<T>(initial: T | (() => T)) {
  const [value, setValue] = useState<T>(initial);
  const ref = useRef<T>(value);
  const set = useCallback((next: T) => {
    ref.current = next;
    setValue(next);
  }, []);
  return [value, set, ref] as const;
}

/** Focus on the next frame, drawn visibly only for keyboard users. */
function focusLater(get: () => HTMLElement | null | undefined, fromKeyboard = false) {
  requestAnimationFrame(() => focusNow(get(), fromKeyboard));
}
function focusNow(el: HTMLElement | null | undefined, fromKeyboard: boolean) {
  if (!el || !el.isConnected) return;
  el.focus({ focusVisible: fromKeyboard } as FocusOptions);
  if (fromKeyboard) el.setAttribute("data-focus-visible", "");
  else el.removeAttribute("data-focus-visible");
}

export function App({ platform: given }: { platform?: AppPlatform } = {}) {
  const platform = useMemo(() => given ?? defaultPlatform(), [given]);
  const { timers } = platform;

  // settings: loaded once, at the first render
  const initial = useMemo<DesktopSettings>(() => loadSettings(platform.localStorage), [platform]);
  const [mode, setMode] = useState<DictationMode>(initial.mode);
  const [inputLanguage, setInputLanguage, inputLanguageRef] = useMirrored<InputLanguageCode>(initial.inputLanguage);
  const [uiLanguage] = useState<UiLanguage>(initial.uiLanguage);
  const [outputLanguage] = useState(initial.outputLanguage);
  const [autoCopy] = useState(initial.autoCopy);
  const [storeHistory] = useState(initial.storeHistory);
  const [pasteBehavior] = useState<PasteBehavior>(initial.pasteBehavior);
  const [hotkey] = useState(initial.hotkey);
  const [transcriptionModel] = useState(initial.transcriptionModel);
  const [quietModeEnabled] = useState(initial.quietModeEnabled);
  const [showAdvancedSmartTransforms] = useState(initial.showAdvancedSmartTransforms);
  const [hotkeyBehavior] = useMirrored(initial.hotkeyBehavior);
  const [streamingTranscription] = useMirrored(initial.streamingTranscription);
  const [silenceSensitivity] = useMirrored(initial.silenceSensitivity);
  const [voiceCommandsEnabled] = useMirrored(initial.voiceCommandsEnabled);
  const [backendUrl, setBackendUrl, backendUrlRef] = useMirrored(initial.backendUrl);
  const [sessionToken, setSessionToken, sessionTokenRef] = useMirrored(initial.authToken);
  void inputLanguageRef;

  // view and navigation
  const [view, setViewState] = useState<View>("record");
  const viewRef = useRef<View>("record");
  const setView = useCallback((next: View) => {
    viewRef.current = next;
    setViewState(next);
  }, []);
  const [settingsNavigation, setSettingsNavigation] = useState<SettingsNavigation>({ room: null, revision: 0 });
  const pendingFocus = useRef<PendingFocus | null>(null);
  const historyReturnFocus = useRef<HTMLElement | null>(null);
  const backFromKeyboard = useRef(false);
  const historyButtonRef = useRef<HTMLButtonElement>(null);
  const settingsButtonRef = useRef<HTMLButtonElement>(null);
  const overlayHeadingRef = useRef<HTMLHeadingElement>(null);
  const historySearchRef = useRef<HTMLInputElement>(null);
  const roomRowRefs = useRef<Partial<Record<SettingsRoomId, HTMLButtonElement | null>>>({});
  const shortcutsDialogRef = useRef<HTMLDialogElement>(null);

  // dictation and slip (the recorder's own state lives in useDictation)
  const recordingRef = useRef(false);
  const [clockNow, setClockNow] = useState(() => platform.now());
  const [retrying, setRetrying] = useState(false);
  const [transcript, setTranscriptState, transcriptRef] = useMirrored(() => safeStorage.get(platform.sessionStorage, storageKeys.lastTranscript) ?? "");
  const [transcriptTime, setTranscriptTime, transcriptTimeRef] = useMirrored<string | null>(() =>
    safeStorage.get(platform.sessionStorage, storageKeys.lastTranscriptTime),
  );
  const [slipHistoryItemId, setSlipHistoryItemId, slipHistoryItemIdRef] = useMirrored<string | null>(null);
  const previousReceipt = useRef<SlipContent | null>(null);
  const [slipError, setSlipError] = useState<SlipError | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const noticeTimer = useRef<unknown>(null);
  const retryAction = useRef<(() => void | Promise<void>) | null>(null);
  const [online, setOnline] = useState(() => (typeof navigator === "undefined" ? true : navigator.onLine));
  const [firstRunDismissed, setFirstRunDismissed] = useState(() => firstRunStore.load(platform.localStorage));
  const [composeRecording] = useState(false);

  // session and account
  const [verifiedSessionToken, setVerifiedSessionToken, verifiedSessionTokenRef] = useMirrored("");
  const [signInEmail, setSignInEmail] = useMirrored(devLoginEmail);
  const [deviceName, setDeviceName] = useMirrored(DEVICE_NAME);
  const [inviteCode, setInviteCode] = useState("");
  const [sessionContext, setSessionContext] = useState<SessionContext | null>(null);
  const [pendingVerification, setPendingVerification, pendingVerificationRef] = useMirrored<PendingVerification | null>(null);
  const [, setDevices] = useState<DeviceRecord[]>([]);
  const [authBusy, setAuthBusy, authBusyRef] = useMirrored(false);
  const [authMessage, setAuthMessage] = useState<string | null>(null);
  const [keychainSaveFailed, setKeychainSaveFailed] = useState(false);
  const [keychainLoadFailed, setKeychainLoadFailed] = useState(false);
  const [keychainClearFailed, setKeychainClearFailed] = useState(false);
  const [quota, setQuota] = useState<QuotaInfo | null>(null);
  const [quotaLoading, setQuotaLoading] = useState(false);
  const [syncError, setSyncError] = useState<string | null>(null);
  const [restoreDeferred, setRestoreDeferred] = useState(false);
  void keychainSaveFailed;

  // history (the History panel fills these)
  const [historyItems, setHistoryItems] = useState<SlipHistoryItem[]>([]);
  const [, setHistoryCursor] = useState<string | null>(null);
  const [, setHistoryBusy] = useState(false);
  const [, setClearConfirmRequested] = useState(false);
  const [, setHistoryStatus] = useState("");

  // readiness and desktop integration
  const [readinessReport, setReadinessReport] = useState<ReadinessResponse | null>(null);
  const [readinessFailed, setReadinessFailed] = useState(false);
  const [, setWindowAwareRevision] = useState(0);

  // start-up
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [appReady, setAppReady] = useState(false);
  const splashVisible = useSplashPresence(appReady);
  // word lists
  const [dictionaryTerms, setDictionaryTermsState, dictionaryTermsRef] = useMirrored<string[]>(() => loadDictionary(platform.localStorage));
  const [snippets, setSnippetsState, snippetsRef] = useMirrored<TextSnippet[]>(() => loadSnippets(platform.localStorage));
  const [dictionaryCategories, setDictionaryCategoriesState] = useState<DictionaryCategories>(() => loadDictionaryCategories(platform.localStorage));
  const setDictionaryTerms = useCallback(
    (terms: string[]) => setDictionaryTermsState(saveDictionary(platform.localStorage, terms)),
    [platform, setDictionaryTermsState],
  );
  const setSnippets = useCallback((list: TextSnippet[]) => setSnippetsState(saveSnippets(platform.localStorage, list)), [platform, setSnippetsState]);
  const setDictionaryCategories = useCallback(
    (categories: DictionaryCategories) => {
      setDictionaryCategoriesState(categories);
      saveDictionaryCategories(platform.localStorage, categories);
    },
    [platform],
  );

  // built once per App
  const guards = useMemo(
    () => ({ account: createAccountRequestGuard(), auth: createAuthRequestGuard(), readiness: createReadinessRequestGuard() }),
    [],
  );
  const tokenStore = useMemo(
    () =>
      createSessionTokenStore({
        secureAdapter: createKeychainAdapter({ invoke: platform.inShell ? platform.invoke : null, secureStorageAvailable: platform.inShell }),
        onSecureSaveResult: (ok) => {
          setKeychainSaveFailed(!ok);
          if (ok) {
            setKeychainLoadFailed(false);
            // a saved token replaces the entry a failed clear left behind
            setKeychainClearFailed(false);
          }
          else captureException(new Error("secure session token save failed"), { source: "sessionTokenStorage.save" });
        },
        onSecureClearResult: (ok) => setKeychainClearFailed(!ok),
        onSecureLoadResult: (ok) => {
          setKeychainLoadFailed(!ok);
          if (!ok) captureException(new Error("secure session token load failed"), { source: "sessionTokenStorage.load" });
        },
      }),
    [platform],
  );

  // rebuilt whenever the backend URL changes; a URL the rule refuses gives no client
  const clients = useMemo(() => {
    const make = <T,>(build: () => T): T | null => {
      try {
        return build();
      } catch {
        return null;
      }
    };
    return {
      auth: make<AuthClient>(() => createAuthClient({ backendUrl, fetchImpl: platform.fetchImpl, userAgentPlatform: platform.platformName, timers })),
      readiness: make<ReadinessClient>(() => createReadinessClient({ backendUrl, fetchImpl: platform.fetchImpl, timers })),
      // a fresh identity per URL, even when the URL is refused
      url: backendUrl,
    };
  }, [backendUrl, platform, timers]);
  const clientsRef = useRef(clients);
  clientsRef.current = clients;

  const clearAccountExtras = useCallback(() => {
    setHistoryItems([]);
    setHistoryCursor(null);
    setClearConfirmRequested(false);
    setHistoryBusy(false);
    setSyncError(null);
    setHistoryStatus("");
  }, []);

  const flows = useMemo(() => {
    const port: AccountPort = {
      getAuthClient: () => clientsRef.current.auth,
      getBackendUrl: () => backendUrlRef.current,
      getSessionToken: () => sessionTokenRef.current,
      getVerifiedSessionToken: () => verifiedSessionTokenRef.current,
      getPendingVerification: () => pendingVerificationRef.current,
      isAuthBusy: () => authBusyRef.current,
      isRecording: () => recordingRef.current,
      setSessionToken,
      setVerifiedSessionToken,
      setSessionContext,
      setDevices,
      setPendingVerification,
      setAuthBusy,
      setAuthMessage,
      setInviteCode,
      setRestoreDeferred,
      // the synced settings and History load here once those flows are wired in
      afterSignIn: () => {},
      clearAccountExtras,
    };
    return createAccountFlows({ port, authGuard: guards.auth, accountGuard: guards.account, tokenStore, fetchUsage: (r) => fetchUsage({ ...r, fetchImpl: platform.fetchImpl }), timers });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [guards, tokenStore, platform]);
  useEffect(() => () => flows.dispose(), [flows]);

  const readiness = useMemo(
    () =>
      createReadinessChecker({
        guard: guards.readiness,
        getClient: () => clientsRef.current.readiness,
        getBackendUrl: () => backendUrlRef.current,
        setReadinessFailed,
        setReadinessReport,
      }),
    [guards, backendUrlRef],
  );
  const checkReadiness = useCallback(() => readiness.check(), [readiness]);

  // ---- operations ----
  const clearNotice = useCallback(() => {
    if (noticeTimer.current !== null) timers.clearTimeout(noticeTimer.current);
    noticeTimer.current = null;
    setNotice(null);
  }, [timers]);
  const showNotice = useCallback(
    (text: string) => {
      clearNotice();
      setNotice(text);
      noticeTimer.current = timers.setTimeout(() => {
        noticeTimer.current = null;
        setNotice(null);
      }, NOTICE_MS);
    },
    [clearNotice, timers],
  );
  useEffect(() => clearNotice, [clearNotice]);

  const setTranscript = useCallback(
    (text: string, createdAt: string = new Date(platform.now()).toISOString(), historyItemId: string | null = null) => {
      setTranscriptState(text);
      setTranscriptTime(createdAt);
      setSlipHistoryItemId(historyItemId);
    },
    [setTranscriptState, setTranscriptTime, setSlipHistoryItemId],
  );
  const restorePreviousReceipt = useCallback(() => {
    const previous = previousReceipt.current;
    if (!previous || previous.text.trim() === "") return;
    setTranscriptState(previous.text);
    setTranscriptTime(previous.createdAt);
    setSlipHistoryItemId(previous.historyItemId);
    dictationRef.current?.setLiveText({ settledText: previous.text, partialText: "" });
  }, [setTranscriptState, setTranscriptTime, setSlipHistoryItemId]);

  const resetTranscriptForNewSession = useCallback(() => {
    previousReceipt.current = { text: transcriptRef.current, createdAt: transcriptTimeRef.current, historyItemId: slipHistoryItemIdRef.current };
    setTranscriptState("");
    setTranscriptTime(null);
    setSlipHistoryItemId(null);
  }, [setTranscriptState, setTranscriptTime, setSlipHistoryItemId, transcriptRef, transcriptTimeRef, slipHistoryItemIdRef]);

  const statusHandlers = useMemo(
    () => ({
      full: createStatusHandler({
        showNotice,
        restorePreviousReceipt,
        clearRetryAction: () => (retryAction.current = null),
        setError: setSlipError,
      }),
      // the output step restores nothing and keeps the retry action
      output: createStatusHandler({ showNotice, restorePreviousReceipt: () => {}, clearRetryAction: () => {}, setError: setSlipError }),
    }),
    [showNotice, restorePreviousReceipt],
  );

  /** "Reset all settings": the settings record and the dictionary categories go, then the page reloads. */
  const resetSettings = useCallback(() => {
    safeStorage.remove(platform.localStorage, storageKeys.settings);
    safeStorage.remove(platform.localStorage, storageKeys.dictionaryCategories);
    platform.reload();
  }, [platform]);
  void resetSettings; // handed to the settings rooms as onResetSettings

  // ---- navigation ----
  const openSettingsRoom = useCallback(
    (room: SettingsRoomId | null, { fromKeyboard }: NavigationOrigin = { fromKeyboard: false }) => {
      pendingFocus.current = { kind: "heading", fromKeyboard };
      setSettingsNavigation((n) => ({ room, revision: n.revision + 1 }));
      setView("settings");
    },
    [setView],
  );
  const openSettings = useCallback((origin: NavigationOrigin = { fromKeyboard: false }) => openSettingsRoom(null, origin), [openSettingsRoom]);
  const openSettingsFor = useCallback(
    (topic: SettingsTopic, origin: NavigationOrigin = { fromKeyboard: false }) => openSettingsRoom(roomForTopic[topic], origin),
    [openSettingsRoom],
  );
  const openHistory = useCallback(
    ({ focusSearch = false, fromKeyboard = false }: { focusSearch?: boolean; fromKeyboard?: boolean } = {}) => {
      if (viewRef.current !== "history") {
        const active = typeof document !== "undefined" ? document.activeElement : null;
        historyReturnFocus.current =
          viewRef.current === "record" && active instanceof HTMLElement && active !== document.body ? active : historyButtonRef.current;
      }
      pendingFocus.current = focusSearch ? null : { kind: "heading", fromKeyboard };
      setView("history");
      if (focusSearch) focusLater(() => historySearchRef.current, fromKeyboard);
    },
    [setView],
  );
  const returnToDictation = useCallback(
    ({ fromKeyboard = false }: { fromKeyboard?: boolean } = {}) => {
      backFromKeyboard.current = fromKeyboard;
      const leavingHistory = viewRef.current === "history";
      const leavingSettings = viewRef.current === "settings";
      const target = leavingHistory ? (historyReturnFocus.current ?? historyButtonRef.current) : settingsButtonRef.current;
      pendingFocus.current = null;
      setView("record");
      if (leavingHistory) historyReturnFocus.current = null;
      if (leavingSettings) setSettingsNavigation((n) => ({ room: null, revision: n.revision + 1 }));
      focusLater(() => (target && target.isConnected ? target : settingsButtonRef.current), fromKeyboard);
    },
    [setView],
  );
  const settingsRoomRef = useRef<SettingsRoomId | null>(null);
  settingsRoomRef.current = settingsNavigation.room;
  const navigateBack = useCallback(
    ({ fromKeyboard = false }: { fromKeyboard?: boolean } = {}) => {
      backFromKeyboard.current = fromKeyboard;
      const room = settingsRoomRef.current;
      if (viewRef.current === "settings" && room !== null) {
        pendingFocus.current = { kind: "roomRow", room, fromKeyboard };
        setSettingsNavigation((n) => ({ room: null, revision: n.revision + 1 }));
        return;
      }
      returnToDictation();
    },
    [returnToDictation],
  );

  // 15. integration report (the hotkey registration below lays its outcome over it)
  const desktop = useDesktopIntegration(platform.inShell ? platform.invoke : null, hotkey);

  // ---- dictation ----
  const gateRef = useRef({ hasSession: false, backendReady: "unknown" as ReturnType<typeof backendReadiness> });
  const dictationRef = useRef<Dictation | null>(null);
  const settingsMirror = useRef<DictationSettings | null>(null);
  settingsMirror.current = {
    mode,
    inputLanguage,
    outputLanguage,
    backendUrl,
    transcriptionModel,
    autoCopy,
    pasteBehavior,
    storeHistory,
    hotkeyBehavior,
    streamingTranscription,
    silenceSensitivity,
    voiceCommandsEnabled,
  };
  const dictation = useDictation({
    isShellRuntime: platform.inShell,
    invoke: platform.invoke,
    listen: platform.listen,
    blobToBase64,
    // the rewrite client binds the session token here once it is wired in
    translate: null,
    settings: () => settingsMirror.current!,
    setInputLanguage: (code) => setInputLanguage(code as InputLanguageCode),
    sessionToken: () => sessionTokenRef.current,
    getBlockedStatus: () =>
      blockedStatus({
        hasSession: gateRef.current.hasSession,
        backendUrl: backendUrlRef.current,
        backendReady: gateRef.current.backendReady,
        sessionToken: sessionTokenRef.current,
        verifiedSessionToken: verifiedSessionTokenRef.current,
      }),
    dictionaryTerms: () => dictionaryTermsRef.current,
    snippets: () => snippetsRef.current,
    hotkey,
    composeRecording,
    currentTranscript: () => transcriptRef.current,
    setTranscript,
    resetTranscriptForNewSession,
    restorePreviousReceipt,
    forgetPreviousReceipt: () => (previousReceipt.current = null),
    setSlipError,
    showNotice,
    clearNotice,
    setRetryAction: (action) => (retryAction.current = action),
    showStatus: (status, restore) => (restore ? statusHandlers.full : statusHandlers.output)(status),
    // the tray's "view-history" switches the view without focus bookkeeping
    openHistory: () => setView("history"),
    setGlobalHotkeyRecord: desktop.setGlobalHotkeyRecord,
    storage: platform.localStorage,
  });
  dictationRef.current = dictation;
  const { recording, recordingStartedAt, recordingStoppedAt, liveText, warnings, privacyReceipt, hotkeyRegistrationFailed } = dictation;
  recordingRef.current = recording;

  // ---- derived ----
  const signedIn = (sessionContext !== null || restoreDeferred) && sessionToken.trim() !== "";
  const processing = retrying || (recording && recordingStoppedAt !== null);
  const elapsedMs =
    recordingStartedAt !== null && Number.isFinite(recordingStartedAt) && Number.isFinite(recordingStoppedAt ?? clockNow)
      ? Math.max(0, Math.floor((recordingStoppedAt ?? clockNow) - recordingStartedAt))
      : 0;
  const backendReady = backendReadiness(readinessReport, readinessFailed);
  gateRef.current = { hasSession: sessionContext !== null, backendReady };
  const backendReachable = reachableFrom(readinessReport, readinessFailed);
  const gateOpen =
    blockedStatus({
      hasSession: sessionContext !== null,
      backendUrl,
      backendReady,
      sessionToken,
      verifiedSessionToken,
    }) === undefined;
  const slip = slipState({
    signedIn,
    firstRunDismissed,
    recording: recording && !processing,
    processing,
    transcript,
    settledText: liveText.settledText,
    partialText: liveText.partialText,
    error: slipError,
    // a saved sign-in that could not be checked because the backend is unreachable reads as offline
    offline: !online || restoreDeferred,
    historyEnabled: storeHistory,
    historyItemCount: historyItems.length,
  });
  const quotaText = quotaLabelOf(quota, quotaLoading);
  const earlierItems = historyItems.filter((item) => item.id !== slipHistoryItemId);
  const summaries = settingsSummaries({
    email: sessionContext?.user.email ?? null,
    planLabel: quota?.plan ?? null,
    inputLanguage,
    mode,
    hotkey,
    pasteBehavior,
    storeHistory,
    dictionaryTermCount: dictionaryTerms.length,
    snippetCount: snippets.length,
    appVersion,
  });
  void backendReachable;

  // ---- start-up work, in order ----
  // 1. legacy first-run flag
  useEffect(() => {
    if (safeStorage.get(platform.localStorage, storageKeys.legacyFirstRunSeen) === "1") {
      setFirstRunDismissed(true);
      firstRunStore.dismiss(platform.localStorage);
      safeStorage.remove(platform.localStorage, storageKeys.legacyFirstRunSeen);
    }
  }, [platform]);

  // 2. online and offline
  useEffect(() => {
    const on = () => setOnline(true);
    const off = () => setOnline(false);
    window.addEventListener("online", on);
    window.addEventListener("offline", off);
    return () => {
      window.removeEventListener("online", on);
      window.removeEventListener("offline", off);
    };
  }, []);

  // 3. window-aware settings changed elsewhere on the page
  useEffect(() => {
    const bump = () => setWindowAwareRevision((n) => n + 1);
    window.addEventListener(WINDOW_AWARE_SETTINGS_CHANGED_EVENT, bump);
    return () => window.removeEventListener(WINDOW_AWARE_SETTINGS_CHANGED_EVENT, bump);
  }, []);

  // 5. backend changed (also at start): the first readiness check
  useEffect(() => {
    guards.readiness.invalidate();
    setReadinessReport(null);
    setReadinessFailed(false);
    void readiness.check();
    return () => readiness.cancel();
  }, [backendUrl, guards, readiness]);

  // 6. readiness every 30 s, not while recording
  useEffect(() => {
    const handle = timers.setInterval(() => {
      if (!recordingRef.current) void readiness.check();
    }, READINESS_INTERVAL_MS);
    return () => timers.clearInterval(handle);
  }, [readiness, timers, recordingRef]);

  // 7. the last transcript survives a reload of the page
  useEffect(() => {
    safeStorage.set(platform.sessionStorage, storageKeys.lastTranscript, transcript);
    if (transcriptTime === null) safeStorage.remove(platform.sessionStorage, storageKeys.lastTranscriptTime);
    else safeStorage.set(platform.sessionStorage, storageKeys.lastTranscriptTime, transcriptTime);
  }, [platform, transcript, transcriptTime, slipHistoryItemId]);

  useGateRefusalReset(gateOpen, slipError, setSlipError);

  // 8. application version
  useEffect(() => {
    let cancelled = false;
    if (!platform.inShell) return;
    platform
      .invoke<unknown>("plugin:app|version")
      .then((version) => {
        if (!cancelled && typeof version === "string") setAppVersion(version);
      })
      .catch(() => {});
    return () => {
      cancelled = true;
    };
  }, [platform]);

  // 9. focus service, right after the screen is updated
  useLayoutEffect(() => {
    const request = pendingFocus.current;
    if (view === "record" || !request) return;
    const row = request.kind === "roomRow" && request.room ? roomRowRefs.current[request.room] : null;
    const target = focusTarget({ pendingKind: request.kind, roomRowAvailable: view === "settings" && Boolean(row?.isConnected) });
    focusNow(target === "roomRow" ? row : overlayHeadingRef.current, request.fromKeyboard);
    pendingFocus.current = null;
  }, [view, settingsNavigation]);

  // 10. keyboard shortcuts
  useEffect(() => {
    const handler = createWindowKeyHandler({
      overlayOpen: () => viewRef.current !== "record",
      navigateBack: () => navigateBack({ fromKeyboard: true }),
      openSettings: () => openSettings({ fromKeyboard: true }),
      openHistory: (_source, { focusSearch }) => openHistory({ fromKeyboard: true, focusSearch }),
      // the compose dialog hooks in here
      openCompose: () => {},
    });
    window.addEventListener("keydown", handler);
    return () => window.removeEventListener("keydown", handler);
  }, [view, settingsNavigation.room, navigateBack, openSettings, openHistory]);

  // 11. quota follows the session token
  useEffect(() => {
    let alive = true;
    const controller = new AbortController();
    void flows.loadQuota(sessionToken, { setQuota, setQuotaLoading }, () => alive, controller.signal);
    return () => {
      alive = false;
      controller.abort();
      setQuotaLoading(false);
    };
  }, [sessionToken, flows]);

  // 12. recording clock
  useEffect(() => {
    if (!recording || recordingStoppedAt !== null) return;
    setClockNow(platform.now());
    const handle = timers.setInterval(() => setClockNow(platform.now()), CLOCK_TICK_MS);
    return () => timers.clearInterval(handle);
  }, [recording, recordingStoppedAt, platform, timers]);

  // 14. save the settings record
  useEffect(() => {
    persistSettings(platform.localStorage, {
      backendUrl,
      mode,
      inputLanguage,
      uiLanguage,
      outputLanguage,
      pasteBehavior,
      autoCopy,
      storeHistory,
      hotkey,
      hotkeyBehavior,
      silenceSensitivity,
      transcriptionModel,
      streamingTranscription,
      voiceCommandsEnabled,
      quietModeEnabled,
      showAdvancedSmartTransforms,
    });
  }, [
    platform,
    backendUrl,
    mode,
    inputLanguage,
    uiLanguage,
    outputLanguage,
    pasteBehavior,
    autoCopy,
    storeHistory,
    hotkey,
    hotkeyBehavior,
    silenceSensitivity,
    transcriptionModel,
    streamingTranscription,
    voiceCommandsEnabled,
    quietModeEnabled,
    showAdvancedSmartTransforms,
  ]);

  // 16-23. tray and indicator, microphone warm-up, dictation hotkey and tray actions: useDictation

  // 25. restore the saved session (again for every backend URL); then the splash may go
  useEffect(() => {
    let alive = true;
    void flows.restoreSession(() => alive).then((ended) => {
      if (ended && alive) setAppReady(true);
    });
    return () => {
      alive = false;
    };
  }, [clients, flows]);

  // a saved sign-in whose check found the backend unreachable is checked again once it answers
  useEffect(() => {
    if (!restoreDeferred || !readinessReport) return;
    let alive = true;
    void flows.restoreSession(() => alive);
    return () => {
      alive = false;
    };
  }, [restoreDeferred, readinessReport, flows]);

  // 28. device-confirmation poll
  useEffect(() => {
    if (!pendingVerification) return;
    return startVerificationPolling(pendingVerification, (pending) => flows.probeVerification(pending), timers);
  }, [pendingVerification, backendUrl, flows, timers]);

  // ---- handlers ----
  const signIn = useCallback(
    () => void flows.signIn({ email: signInEmail, deviceName, inviteCode }),
    [flows, signInEmail, deviceName, inviteCode],
  );

  const onBackendUrlChange = useCallback(
    async (next: string) => {
      const before = comparableBackendUrl(backendUrlRef.current);
      const after = comparableBackendUrl(next);
      if (before === null || after === null || before !== after) await flows.signOutLocally();
      setBackendUrl(next);
    },
    [flows, backendUrlRef, setBackendUrl],
  );

  const onSlipAction = useCallback(() => {
    void runSlipAction({
      slipKind: slip.kind,
      slipError,
      setSlipError,
      setRetrying,
      checkReadiness,
      startDictation: () => dictation.startDictation(),
      retryLastCapture: () => dictation.retryLastCapture(),
      canRetryLastCapture: () => dictation.canRetryLastCapture(),
      retryMicrophoneAccess: () => dictation.retryMicrophoneAccess(),
      runRetryAction: retryAction.current,
      openSettings: () => openSettings(),
    });
  }, [slip.kind, slipError, checkReadiness, openSettings, dictation]);

  const loadIntoSlip = useCallback(
    (item: SlipHistoryItem) => {
      setTranscript(item.text, item.createdAt, item.id);
      // only a text the user chose from History names the tray; dictations leave it alone
      void trayTooltip(item.text, platform.inShell ? platform.invoke : null);
      dictationRef.current?.setLiveText({ settledText: item.text, partialText: "" });
      setSlipError(null);
      if (viewRef.current === "history") returnToDictation();
    },
    [platform, setTranscript, returnToDictation],
  );

  const locale = resolveLocale(uiLanguage, typeof navigator !== "undefined" ? navigator.language : null);
  const overlayTitle = view === "history" ? "History" : settingsNavigation.room ? roomTitles[settingsNavigation.room] : "Settings";
  const room = settingsNavigation.room;
  const roomHidden = (id: SettingsRoomId) => view !== "settings" || room !== id;

  return (
    <LocaleProvider locale={locale}>
      {splashVisible && <Splash appReady={appReady} />}
      <div className="app-layout app-layout--compact">
        <div className="app-main">
          <TopBar
            slipKind={slip.kind}
            signedIn={signedIn}
            view={view}
            elapsedMs={elapsedMs}
            historyButtonRef={historyButtonRef}
            settingsButtonRef={settingsButtonRef}
            onHistory={(origin) => (view === "history" ? returnToDictation(origin) : openHistory(origin))}
            onSettings={(origin) => (view === "settings" ? returnToDictation(origin) : openSettings(origin))}
          />
          <ShortcutsDialog dialogRef={shortcutsDialogRef} hotkey={hotkey} />
          <main className="app-content app-content--slip">
            <h1 className="visually-hidden">Murvo Voice Typing</h1>
            <div className="main-view" hidden={view !== "record"}>
              {sessionContext === null && keychainLoadFailed && <KeychainWarning failure="load" disabled={authBusy || recording} />}
              {keychainClearFailed && <KeychainWarning failure="clear" disabled={authBusy || recording} onRetry={() => void tokenStore.clear()} />}
              <SlipCard
                state={slip}
                mode={mode}
                inputLanguage={inputLanguage}
                outputLanguage={outputLanguage}
                hotkey={hotkey}
                historyEnabled={storeHistory}
                historyItems={earlierItems}
                privacyReceipt={privacyReceipt}
                lastTranscriptTime={transcriptTime}
                quotaLabel={quotaText}
                email={signInEmail}
                onEmailChange={setSignInEmail}
                betaInviteCode={inviteCode}
                onBetaInviteCodeChange={setInviteCode}
                deviceName={deviceName}
                onDeviceNameChange={setDeviceName}
                authBusy={authBusy}
                authMessage={authMessage}
                pendingVerificationEmail={pendingVerification?.email ?? null}
                onSignIn={signIn}
                onCheckVerification={() => void flows.checkVerificationNow()}
                onCancelVerification={() => flows.cancelVerification()}
                notice={syncError ?? notice}
                warning={warnings[0] ?? null}
                hotkeyRegistrationFailed={hotkeyRegistrationFailed}
                onDismissFirstRun={() => {
                  setFirstRunDismissed(true);
                  firstRunStore.dismiss(platform.localStorage);
                }}
                onCopy={() => void dictation.copyTranscript()}
                onPaste={() => void dictation.copyToInsert()}
                onRetry={onSlipAction}
                onStartDictating={() => void dictation.toggleDictation()}
                onChangeHotkey={() => openSettingsFor("hotkey")}
                onOpenLanguageSettings={() => openSettingsFor("language")}
                onOpenHistorySettings={() => openSettingsFor("history")}
                onOpenHistory={() => openHistory()}
                onUseHistoryItem={loadIntoSlip}
                onLanguageChange={(code) => setInputLanguage(code as InputLanguageCode)}
                onModeChange={(next) => setMode(next as DictationMode)}
                now={platform.now}
              />
            </div>
            {view !== "record" && (
              <section className="overlay-container app-overlay" aria-labelledby="app-overlay-heading">
                <header className="overlay-header">
                  <button type="button" className="btn btn--quiet overlay-back" aria-label="Back" onClick={(e) => navigateBack(originOf(e))}>
                    <ChevronLeftIcon size={16} /> Back
                  </button>
                  <h2 id="app-overlay-heading" className="overlay-heading" tabIndex={-1} ref={overlayHeadingRef}>
                    {overlayTitle}
                  </h2>
                </header>
                {view === "settings" && syncError && (
                  <p className="status" role="status" aria-live="polite">
                    {syncError}
                  </p>
                )}
                <div className="overlay-body">
                  {view === "history" && (
                    <div className="history-panel">
                      <input ref={historySearchRef} type="search" className="history-search" aria-label="Search dictations" placeholder="Search dictations…" />
                    </div>
                  )}
                  {view === "settings" && room === null && (
                    <ul className="settings-home">
                      {settingsRoomIds.map((id) => (
                        <li key={id}>
                          <button
                            type="button"
                            className="settings-home__row"
                            ref={(el) => {
                              roomRowRefs.current[id] = el;
                            }}
                            onClick={(e) => openSettingsRoom(id, originOf(e))}
                          >
                            <span className="settings-home__title">{roomTitles[id]}</span>
                            {summaries[id] && <span className="settings-home__summary">{summaries[id]}</span>}
                          </button>
                        </li>
                      ))}
                    </ul>
                  )}
                  {view === "settings" && (room === "general" || room === "languageModes" || room === "hotkey" || room === "output") && (
                    <div className="settings-room" data-room={room} />
                  )}
                  <div className="settings-room" data-room="connectedAdvanced" hidden={roomHidden("connectedAdvanced")}>
                    {platform.devChrome && (
                      <DeveloperOptions
                        backendUrl={backendUrl}
                        sessionToken={sessionToken}
                        recording={recording}
                        onBackendUrlChange={(url) => void onBackendUrlChange(url)}
                        onSessionTokenChange={(token) => flows.applyTypedToken(token)}
                      />
                    )}
                  </div>
                  <div className="settings-room" data-room="words" hidden={roomHidden("words")}>
                    <DictionaryScreen
                      terms={dictionaryTerms}
                      categories={dictionaryCategories}
                      onTermsChange={setDictionaryTerms}
                      onCategoriesChange={setDictionaryCategories}
                      disabled={recording}
                    />
                    <SnippetScreen snippets={snippets} onChange={setSnippets} disabled={recording} />
                  </div>
                  <div className="settings-room" data-room="privacyHistory" hidden={roomHidden("privacyHistory")} />
                  <div className="settings-room" data-room="account" hidden={roomHidden("account")}>
                    {sessionContext && (
                      <button type="button" className="btn" disabled={authBusy || recording} onClick={() => void flows.signOut()}>
                        Sign out
                      </button>
                    )}
                  </div>
                  {view === "settings" && room === "about" && <div className="settings-room" data-room="about" />}
                </div>
              </section>
            )}
          </main>
        </div>
      </div>
    </LocaleProvider>
  );
}

export { formatElapsed };
