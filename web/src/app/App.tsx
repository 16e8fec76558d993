// The main window: its feature hooks called in the start-up order, and its layout.
import { useCallback, useMemo, useState } from "react";
import { useAccount, useAccountEvents, useQuota, useSessionRestore, useVerificationPolling } from "../account/useAccount";
import { useReadiness } from "../backend/useReadiness";
import { ShortcutsDialog } from "../components/ShortcutsDialog";
import { ChevronLeftIcon } from "../components/icons";
import { LazyComposeModal } from "../compose/LazyComposeModal";
import { useCompose } from "../compose/useCompose";
import { useComposeTranscribe } from "../compose/useComposeTranscribe";
import { Splash, useSplashPresence } from "../components/Splash";
import { useDesktopIntegration } from "../desktop/useDesktopIntegration";
import { createDictationPhaseStore, isRecordingPhase } from "../dictation/dictationPhase";
import { defaultGetUserMedia } from "../dictation/microphone";
import { dictionaryPrompt } from "../dictation/promptContext";
import { accountGateInput, blockedStatus, canRecord, gateTexts } from "../dictation/recordingGate";
import { useDictation } from "../dictation/useDictation";
import { useRecordingClock } from "../dictation/useRecordingClock";
import { useWordLists } from "../dictation/useWordLists";
import { HistoryActionsMenu } from "../history/HistoryActionsMenu";
import { HistoryPanel } from "../history/HistoryPanel";
import { useHistory } from "../history/useHistory";
import { LocaleProvider } from "../i18n/LocaleProvider";
import { resolveLocale } from "../i18n/i18n";
import { useInbox } from "../inbox/useInbox";
import { useWindowShortcuts } from "./useWindowShortcuts";
import { blobToBase64 } from "../runtime/runtime";
import { planLabel } from "../account/planLabel";
import { LazyConsentModal } from "../consent/LazyConsentModal";
import { useConsent } from "../consent/useConsent";
import { SettingsView } from "../rooms/SettingsView";
import { roomTitles } from "../rooms/settingsRooms";
import { useSettingsRecord } from "../settings/useSettingsRecord";
import { useSettingsSync } from "../settings/useSettingsSync";
import { pickSynced } from "../settings/settingsSyncClient";
import { useSettingsRoomProps } from "../rooms/useSettingsRoomProps";
import { initTelemetry } from "../telemetry/analyticsClient";
import { useWindowAwareRevision } from "../settings/useWindowAwareRevision";
import { SlipCard, type SlipHistoryItem } from "../slip/SlipCard";
import { runSlipAction } from "../slip/runSlipAction";
import { quotaLabel as quotaLabelOf, slipState } from "../slip/slipModel";
import { useFirstRun } from "../slip/useFirstRun";
import { useGateRefusalReset } from "../slip/useGateRefusalReset";
import { useSlip } from "../slip/useSlip";
import { useStore } from "../state/store";
import { KeychainWarning } from "../account/KeychainWarning";
import { defaultPlatform, type AppPlatform } from "../runtime/platform";
import { settingsSummaries } from "./summaries";
import { TopBar, formatElapsed, originOf } from "./TopBar";
import { useAppVersion } from "./useAppVersion";
import { useNavigation } from "./useNavigation";
import { useOnline } from "./useOnline";
import { SelectionRewritePicker } from "../rewrite/SelectionTransformPicker";
import { useRewriteClients } from "../rewrite/useRewriteClients";
import { useSelectionTransform } from "../rewrite/useSelectionTransform";
import { UpdateBanner } from "../updates/UpdateBanner";
import { useUpdates } from "../updates/useUpdates";
import "./app.css";

export type { SettingsNavigation, View } from "./useNavigation";
export type { LiveText } from "../dictation/liveText";
export { NOTICE_MS } from "../slip/useSlip";
export { READINESS_INTERVAL_MS } from "../backend/useReadiness";
export { CLOCK_TICK_MS } from "../dictation/useRecordingClock";

export function App({ platform: given }: { platform?: AppPlatform } = {}) {
  const platform = useMemo(() => given ?? defaultPlatform(), [given]);
  const shellInvoke = platform.inShell ? platform.invoke : null;

  // read by callbacks of every feature: whether a dictation is running
  const [phase] = useState(createDictationPhaseStore);
  const settings = useSettingsRecord(platform.localStorage, platform.reload);
  const { backendUrl } = settings;
  const { get: getSettings } = settings;
  const getBackendUrl = useCallback(() => getSettings().backendUrl, [getSettings]);

  // ---- start-up work, in order ----
  const firstRun = useFirstRun(platform.localStorage); // 1
  const online = useOnline(); // 2
  const windowAwareRevision = useWindowAwareRevision(); // 3
  const readiness = useReadiness({ backendUrl, getBackendUrl, fetchImpl: platform.fetchImpl, timers: platform.timers, isRecording: phase.isRecording }); // 5, 6
  const slip = useSlip(platform); // 7
  const appVersion = useAppVersion(shellInvoke); // 8
  const nav = useNavigation(); // 9
  // the account and its clients, whose session the inbox (4) and the quota (11) follow
  const account = useAccount({ platform, backendUrl, getBackendUrl, isRecording: phase.isRecording });
  // 4. the push inbox, for the current token and backend; a push during a dictation waits for its end
  const dictationPhaseNow = useStore(phase).phase;
  const inbox = useInbox({
    backendUrl,
    sessionToken: account.sessionToken,
    recording: isRecordingPhase(dictationPhaseNow),
    timers: platform.timers,
    setTranscript: slip.setTranscript,
  });
  const { quota, quotaLoading } = useQuota(account); // 11
  const wordLists = useWordLists(platform.localStorage);
  // 27. History: opening it (and a change of the setting while open) loads the first page
  const history = useHistory({
    backendUrl,
    fetchImpl: platform.fetchImpl,
    timers: platform.timers,
    view: nav.view,
    storeHistory: settings.storeHistory,
    getSessionToken: () => account.get().sessionToken,
    getTranscript: slip.currentTranscript,
    isRecording: phase.isRecording,
    // a first page ties the slip to History; the tray tooltip is left alone
    attachSlip: (item, takeText) => {
      slip.setTranscript(takeText ? item.text : slip.currentTranscript(), item.createdAt, item.id);
      if (takeText) slip.setLiveText({ settledText: item.text, partialText: "" });
    },
  });

  const rewriteClients = useRewriteClients({
    backendUrl,
    fetchImpl: platform.fetchImpl,
    timers: platform.timers,
    getSessionToken: () => account.get().sessionToken,
  });
  // Compose rewrites through the transform client
  const composeTranscribe = useComposeTranscribe(platform, rewriteClients.createTranscriptionClient);
  const compose = useCompose({
    transcribe: composeTranscribe,
    getUserMedia: platform.microphone?.getUserMedia ?? defaultGetUserMedia(),
    audioContextFactory: platform.microphone?.audioContextFactory,
    settings: () => settings.get(),
    sessionToken: () => account.get().sessionToken,
    dictionaryPrompt: () => dictionaryPrompt(wordLists.get().dictionaryTerms),
    transformClient: rewriteClients.getTransformClient,
    setTranscript: slip.setTranscript,
    now: platform.now,
  });
  useWindowShortcuts(nav, compose.openCompose); // 10
  const elapsedMs = useRecordingClock(phase, platform); // 12
  const consent = useConsent({ storage: platform.localStorage, initTelemetry }); // 13
  // 14. the settings record saves itself (useSettingsRecord)
  const desktop = useDesktopIntegration(shellInvoke, settings.hotkey); // 15

  const dictation = useDictation({
    // 16, 17, 20, 21, 23
    isShellRuntime: platform.inShell,
    invoke: platform.invoke,
    listen: platform.listen,
    blobToBase64,
    createTranscriptionClient: rewriteClients.createTranscriptionClient,
    translate: rewriteClients.translate,
    settings: settings.get,
    setInputLanguage: (code) => settings.setInputLanguage(code as typeof settings.inputLanguage),
    sessionToken: () => account.get().sessionToken,
    getBlockedStatus: () => {
      const status = blockedStatus(accountGateInput(account.get(), settings.get().backendUrl, readiness.backendReady));
      // refused for a failed check: check again at once, so the next press finds the gate right
      if (status === gateTexts.readinessFailed) void readiness.check();
      return status;
    },
    dictionaryTerms: () => wordLists.get().dictionaryTerms,
    snippets: () => wordLists.get().snippets,
    hotkey: settings.hotkey,
    composeRecording: compose.composeRecording,
    currentTranscript: slip.currentTranscript,
    setTranscript: slip.setTranscript,
    resetTranscriptForNewSession: slip.resetTranscriptForNewSession,
    restorePreviousReceipt: slip.restorePreviousReceipt,
    forgetPreviousReceipt: slip.forgetPreviousReceipt,
    setSlipError: slip.setSlipError,
    showNotice: slip.showNotice,
    clearNotice: slip.clearNotice,
    setRetryAction: slip.setRetryAction,
    showStatus: slip.showStatus,
    // the tray's "view-history" switches the view without focus bookkeeping
    openHistory: () => nav.setView("history"),
    setGlobalHotkeyRecord: desktop.setGlobalHotkeyRecord,
    phase,
    liveText: slip.liveTextStore,
    storage: platform.localStorage,
    ...(platform.microphone
      ? { getUserMedia: platform.microphone.getUserMedia, controllerPlatform: { audioContextFactory: platform.microphone.audioContextFactory } }
      : {}),
  });
  const updates = useUpdates({ inShell: platform.inShell, invoke: platform.invoke, listen: platform.listen, timers: platform.timers, now: platform.now }); // 18, 19
  const rewrite = useSelectionTransform({
    // 22
    inShell: platform.inShell,
    invoke: platform.invoke,
    listen: platform.listen,
    timers: platform.timers,
    storage: platform.localStorage,
    windowAwareRevision,
    getSessionToken: () => account.get().sessionToken,
    getOutputLanguage: () => settings.get().outputLanguage,
    getTransformClient: rewriteClients.getTransformClient,
  });
  // 24. settings sync: the six synced values follow the account
  const sync = useSettingsSync({
    backendUrl,
    fetchImpl: platform.fetchImpl,
    timers: platform.timers,
    storage: platform.localStorage,
    accountGuard: account.guards.account,
    sessionToken: account.sessionToken,
    getSessionToken: () => account.get().sessionToken,
    sessionActive: account.sessionContext !== null,
    synced: pickSynced(settings),
    applySyncedSettings: (values) => settings.update(values),
  });
  useAccountEvents(account, {
    afterSignIn: (token) => {
      sync.loadSyncedSettings(token);
      void history.loadHistory(token);
    },
    clearAccountExtras: () => {
      sync.stop();
      history.resetHistory();
    },
  });
  const appReady = useSessionRestore(account, backendUrl, readiness.report); // 25
  const splashVisible = useSplashPresence(appReady); // 26
  useVerificationPolling(account, backendUrl, platform.timers); // 28

  // ---- derived ----
  const { recording } = dictation;
  const processing = slip.retrying || dictation.phase.kind === "processing";
  const gateOpen = canRecord(accountGateInput(account, backendUrl, readiness.backendReady));
  useGateRefusalReset(gateOpen, slip.slipError, slip.setSlipError);
  const slipView = slipState({
    signedIn: account.signedIn,
    firstRunDismissed: firstRun.firstRunDismissed,
    recording: recording && !processing,
    processing,
    transcript: slip.transcript,
    settledText: slip.liveText.settledText,
    partialText: slip.liveText.partialText,
    error: slip.slipError,
    // a saved sign-in that could not be checked because the backend is unreachable reads as offline
    offline: !online || account.restoreDeferred,
    historyEnabled: settings.storeHistory,
    historyItemCount: history.historyItems.length,
  });
  const earlierItems = history.historyItems.filter((item) => item.id !== slip.slipHistoryItemId);
  const summaries = settingsSummaries({
    email: account.sessionContext?.user.email ?? null,
    planLabel: planLabel(quota?.plan),
    inputLanguage: settings.inputLanguage,
    mode: settings.mode,
    hotkey: settings.hotkey,
    pasteBehavior: settings.pasteBehavior,
    storeHistory: settings.storeHistory,
    dictionaryTermCount: wordLists.dictionaryTerms.length,
    snippetCount: wordLists.snippets.length,
    appVersion,
  });
  const { syncError } = sync;

  // ---- glue between the flows ----
  const loadIntoSlip = useCallback(
    (item: SlipHistoryItem) => {
      slip.loadIntoSlip(item);
      if (nav.getView() === "history") nav.returnToDictation();
    },
    [slip, nav],
  );
  const onSlipAction = () =>
    void runSlipAction({
      slipKind: slipView.kind,
      slipError: slip.slipError,
      setSlipError: slip.setSlipError,
      setRetrying: slip.setRetrying,
      checkReadiness: readiness.check,
      startDictation: () => dictation.startDictation(),
      retryLastCapture: () => dictation.retryLastCapture(),
      canRetryLastCapture: () => dictation.canRetryLastCapture(),
      retryMicrophoneAccess: () => dictation.retryMicrophoneAccess(),
      runRetryAction: slip.getRetryAction(),
      openSettings: () => nav.openSettings(),
    });

  const { view, room, refs } = nav;
  const locale = resolveLocale(settings.uiLanguage, typeof navigator !== "undefined" ? navigator.language : null);
  const overlayTitle = view === "history" ? "History" : room ? roomTitles[room] : "Settings";
  const { flows } = account;
  const roomProps = useSettingsRoomProps(
    settings,
    platform.localStorage,
    shellInvoke,
    {
      recording,
      backendReachable: readiness.backendReachable,
      hotkeyRegistered: dictation.hotkeyRegistered,
      hotkeyRegistrationFailed: dictation.hotkeyRegistrationFailed,
      appVersion,
    },
    {
      account: {
        sessionContext: account.sessionContext,
        restoreDeferred: account.restoreDeferred,
        quota,
        quotaLoading,
        devices: account.devices,
        keychainSaveFailed: account.keychainSaveFailed,
        keychainLoadFailed: account.keychainLoadFailed,
        authBusy: account.authBusy,
        recording,
        onRetryKeychainSave: () => void flows.retryKeychainSave(),
        onSignOut: () => void flows.signOut(),
        onReturnToDictation: () => nav.returnToDictation(),
      },
      privacy: {
        historyItems: history.historyItems,
        hasOlderHistory: history.historyCursor !== null,
        resetOptions: { storage: platform.localStorage, invoke: shellInvoke },
        onOpenPreferences: consent.openPreferences,
        onAfterReset: consent.reloadConsent,
      },
      words: {
        terms: wordLists.dictionaryTerms,
        categories: wordLists.dictionaryCategories,
        onTermsChange: wordLists.setDictionaryTerms,
        onCategoriesChange: wordLists.setDictionaryCategories,
        snippets: wordLists.snippets,
        onSnippetsChange: wordLists.setSnippets,
      },
      connected: {
        devChrome: platform.devChrome,
        developerOptions: {
          backendUrl,
          sessionToken: account.sessionToken,
          onBackendUrlChange: (url) => void account.changeBackendUrl(url, settings.setBackendUrl),
          onSessionTokenChange: (token) => flows.applyTypedToken(token),
        },
        telegram: { backendUrl, sessionToken: account.sessionToken, fetchImpl: platform.fetchImpl },
        onOpenCompose: compose.openCompose,
        appSuggestions: { storage: platform.localStorage, hotkeyFailure: rewrite.hotkeyFailure },
        integration: desktop.integration,
        onRefreshIntegration: desktop.refresh,
        latencySummary: dictation.latencySummary,
      },
      about: {
        onOpenShortcuts: () => refs.shortcutsDialogRef.current?.showModal(),
        update: { statusText: updates.updateStatus, checking: updates.updateChecking, onCheck: () => void updates.checkForUpdatesNow() },
      },
    },
  );

  return (
    <LocaleProvider locale={locale}>
      {splashVisible && <Splash appReady={appReady} />}
      {consent.dialogOpen && (
        <LazyConsentModal region={consent.region} onAccept={consent.decide} onDecline={consent.decide} onDismiss={consent.dismiss} />
      )}
      {inbox.inboxNoticeDevice !== null && (
        <p className="phone-inbox-notice" role="status" aria-live="polite">
          From {inbox.inboxNoticeDevice}
        </p>
      )}
      <LazyComposeModal
        open={compose.composeOpen}
        quietMode={settings.quietModeEnabled}
        onClose={compose.closeCompose}
        onRecord={compose.record}
        onCompose={compose.compose}
        onAccept={compose.accept}
      />
      <div className="app-layout app-layout--compact" data-dictation-gate={gateOpen ? "open" : "closed"}>
        <div className="app-main">
          <TopBar
            slipKind={slipView.kind}
            signedIn={account.signedIn}
            view={view}
            elapsedMs={elapsedMs}
            historyButtonRef={refs.historyButtonRef}
            settingsButtonRef={refs.settingsButtonRef}
            onHistory={(origin) => (view === "history" ? nav.returnToDictation(origin) : nav.openHistory(origin))}
            onSettings={(origin) => (view === "settings" ? nav.returnToDictation(origin) : nav.openSettings(origin))}
          />
          {!updates.updateBannerDismissed && (
            <UpdateBanner
              version={updates.updateVersion}
              onDismiss={updates.dismissUpdateBanner}
              invoke={shellInvoke}
              listen={platform.inShell ? platform.listen : null}
              storage={platform.localStorage}
            />
          )}
          <ShortcutsDialog dialogRef={refs.shortcutsDialogRef} hotkey={settings.hotkey} />
          <main className="app-content app-content--slip">
            <h1 className="visually-hidden">Murvo Voice Typing</h1>
            <div className="main-view" hidden={view !== "record"}>
              {account.sessionContext === null && account.keychainLoadFailed && <KeychainWarning failure="load" disabled={account.authBusy || recording} />}
              {account.keychainClearFailed && (
                <KeychainWarning failure="clear" disabled={account.authBusy || recording} onRetry={() => void account.tokenStore.clear()} />
              )}
              <SlipCard
                state={slipView}
                mode={settings.mode}
                inputLanguage={settings.inputLanguage}
                outputLanguage={settings.outputLanguage}
                hotkey={settings.hotkey}
                historyEnabled={settings.storeHistory}
                historyItems={earlierItems}
                privacyReceipt={dictation.privacyReceipt}
                lastTranscriptTime={slip.transcriptTime}
                quotaLabel={quotaLabelOf(quota, quotaLoading)}
                email={account.signInEmail}
                onEmailChange={account.setSignInEmail}
                betaInviteCode={account.inviteCode}
                onBetaInviteCodeChange={account.setInviteCode}
                deviceName={account.deviceName}
                onDeviceNameChange={account.setDeviceName}
                authBusy={account.authBusy}
                authMessage={account.authMessage}
                pendingVerificationEmail={account.pendingVerification?.email ?? null}
                onSignIn={account.signIn}
                onCheckVerification={() => void flows.checkVerificationNow()}
                onCancelVerification={() => flows.cancelVerification()}
                notice={syncError ?? slip.notice}
                warning={dictation.warnings[0] ?? null}
                hotkeyRegistrationFailed={dictation.hotkeyRegistrationFailed}
                onDismissFirstRun={firstRun.dismissFirstRun}
                onCopy={() => void dictation.copyTranscript()}
                onPaste={() => void dictation.copyToInsert()}
                onRetry={onSlipAction}
                onStartDictating={() => void dictation.toggleDictation()}
                onChangeHotkey={() => nav.openSettingsFor("hotkey")}
                onOpenLanguageSettings={() => nav.openSettingsFor("language")}
                onOpenHistorySettings={() => nav.openSettingsFor("history")}
                onOpenHistory={() => nav.openHistory()}
                onUseHistoryItem={loadIntoSlip}
                onLanguageChange={(code) => settings.setInputLanguage(code as typeof settings.inputLanguage)}
                onModeChange={(next) => settings.setMode(next as typeof settings.mode)}
                now={platform.now}
              />
            </div>
            {/* always present: the kept settings rooms inside it must outlive a return to dictation */}
            <section className="overlay-container app-overlay" aria-labelledby="app-overlay-heading" hidden={view === "record"}>
              {view !== "record" && (
                <header className="overlay-header">
                  <button type="button" className="btn btn--quiet overlay-back" aria-label="Back" onClick={(e) => nav.navigateBack(originOf(e))}>
                    <ChevronLeftIcon size={16} className="icon-directional" /> Back
                  </button>
                  <h2 id="app-overlay-heading" className="overlay-heading" tabIndex={-1} ref={refs.overlayHeadingRef}>
                    {overlayTitle}
                  </h2>
                  {view === "history" && (
                    <HistoryActionsMenu
                      clearState={history.clearState}
                      recording={recording}
                      onRefresh={history.refresh}
                      onClear={() => void history.clearAllHistory()}
                      onCancelClear={history.cancelClear}
                    />
                  )}
                </header>
              )}
              {view === "settings" && syncError && (
                <p className="status" role="status" aria-live="polite">
                  {syncError}
                </p>
              )}
              <div className="overlay-body">
                {view === "history" && (
                  <HistoryPanel
                    items={history.historyItems}
                    statusMessage={history.historyStatus}
                    hasNextCursor={history.historyCursor !== null}
                    hasAuthToken={account.sessionToken.trim() !== ""}
                    historyEnabled={settings.storeHistory}
                    busy={history.historyBusy}
                    recording={recording}
                    hotkey={settings.hotkey}
                    loading={settings.storeHistory && history.historyBusy && history.historyItems.length === 0}
                    searchInputRef={refs.historySearchRef}
                    onLoadOlder={history.loadOlder}
                    onUseItem={loadIntoSlip}
                    onDeleteItem={(id) => void history.deleteHistoryEntry(id)}
                    onOpenHistorySettings={() => nav.openSettingsFor("history")}
                  />
                )}
                <SettingsView
                  open={view === "settings"}
                  room={room}
                  summaries={summaries}
                  onOpenRoom={nav.openSettingsRoom}
                  roomButtonRefs={refs.roomRowRefs}
                  roomProps={roomProps}
                />
              </div>
            </section>
          </main>
        </div>
      </div>
      <SelectionRewritePicker rewrite={rewrite} />
    </LocaleProvider>
  );
}

export { formatElapsed };
