// The slip's content and its messages: the transcript with its time and History id (kept in
// session storage across a reload), the text shown while dictating, the error slip, the
// one-line notice, the previous receipt a failed dictation puts back, and the clipboard retry.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { AppPlatform } from "../app/platform";
import { safeStorage } from "../runtime/runtime";
import { trayTooltip } from "../dictation/outputDispatch";
import type { LiveText } from "../dictation/liveText";
import { storageKeys } from "../settings/storageKeys";
import { useOwnStore, useStore } from "../state/store";
import type { SlipHistoryItem } from "./SlipCard";
import { createStatusHandler, type SlipError } from "./slipModel";

export const NOTICE_MS = 4500;

interface SlipContent {
  transcript: string;
  transcriptTime: string | null;
  slipHistoryItemId: string | null;
}
interface PreviousReceipt {
  text: string;
  createdAt: string | null;
  historyItemId: string | null;
}

type SlipPlatform = Pick<AppPlatform, "inShell" | "invoke" | "now" | "timers" | "sessionStorage">;

export function useSlip(platform: SlipPlatform) {
  const { timers, sessionStorage } = platform;
  const content = useOwnStore<SlipContent>(() => ({
    transcript: safeStorage.get(sessionStorage, storageKeys.lastTranscript) ?? "",
    transcriptTime: safeStorage.get(sessionStorage, storageKeys.lastTranscriptTime),
    slipHistoryItemId: null,
  }));
  const { transcript, transcriptTime, slipHistoryItemId } = useStore(content);
  const liveTextStore = useOwnStore<LiveText>(() => ({ settledText: "", partialText: "" }));
  const liveText = useStore(liveTextStore);
  const [slipError, setSlipError] = useState<SlipError | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [retrying, setRetrying] = useState(false);
  const noticeTimer = useRef<unknown>(null);
  const previousReceipt = useRef<PreviousReceipt | null>(null);
  const retryAction = useRef<(() => void | Promise<void>) | null>(null);

  // the last transcript survives a reload of the page
  useEffect(() => {
    safeStorage.set(sessionStorage, storageKeys.lastTranscript, transcript);
    if (transcriptTime === null) safeStorage.remove(sessionStorage, storageKeys.lastTranscriptTime);
    else safeStorage.set(sessionStorage, storageKeys.lastTranscriptTime, transcriptTime);
  }, [sessionStorage, transcript, transcriptTime, slipHistoryItemId]);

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
    (text: string, createdAt: string = new Date(platform.now()).toISOString(), historyItemId: string | null = null) =>
      content.set({ transcript: text, transcriptTime: createdAt, slipHistoryItemId: historyItemId }),
    [content, platform],
  );
  const setLiveText = useCallback((next: LiveText) => liveTextStore.set(next), [liveTextStore]);

  const restorePreviousReceipt = useCallback(() => {
    const previous = previousReceipt.current;
    if (!previous || previous.text.trim() === "") return;
    content.set({ transcript: previous.text, transcriptTime: previous.createdAt, slipHistoryItemId: previous.historyItemId });
    liveTextStore.set({ settledText: previous.text, partialText: "" });
  }, [content, liveTextStore]);

  const resetTranscriptForNewSession = useCallback(() => {
    const now = content.get();
    previousReceipt.current = { text: now.transcript, createdAt: now.transcriptTime, historyItemId: now.slipHistoryItemId };
    content.set({ transcript: "", transcriptTime: null, slipHistoryItemId: null });
  }, [content]);
  const forgetPreviousReceipt = useCallback(() => {
    previousReceipt.current = null;
  }, []);

  const setRetryAction = useCallback((action: (() => void | Promise<void>) | null) => {
    retryAction.current = action;
  }, []);
  const getRetryAction = useCallback(() => retryAction.current, []);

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
  const showStatus = useCallback((status: string, restore: boolean) => (restore ? statusHandlers.full : statusHandlers.output)(status), [statusHandlers]);

  /** A History item into the slip; only a text the user chose names the tray, dictations leave it alone. */
  const loadIntoSlip = useCallback(
    (item: SlipHistoryItem) => {
      setTranscript(item.text, item.createdAt, item.id);
      void trayTooltip(item.text, platform.inShell ? platform.invoke : null);
      liveTextStore.set({ settledText: item.text, partialText: "" });
      setSlipError(null);
    },
    [platform, setTranscript, liveTextStore],
  );

  return useMemo(
    () => ({
      transcript,
      transcriptTime,
      slipHistoryItemId,
      liveText,
      liveTextStore,
      slipError,
      notice,
      retrying,
      currentTranscript: () => content.get().transcript,
      setTranscript,
      setLiveText,
      setSlipError,
      setRetrying,
      showNotice,
      clearNotice,
      showStatus,
      restorePreviousReceipt,
      resetTranscriptForNewSession,
      forgetPreviousReceipt,
      setRetryAction,
      getRetryAction,
      loadIntoSlip,
    }),
    [
      transcript,
      transcriptTime,
      slipHistoryItemId,
      liveText,
      liveTextStore,
      slipError,
      notice,
      retrying,
      content,
      setTranscript,
      setLiveText,
      showNotice,
      clearNotice,
      showStatus,
      restorePreviousReceipt,
      resetTranscriptForNewSession,
      forgetPreviousReceipt,
      setRetryAction,
      getRetryAction,
      loadIntoSlip,
    ],
  );
}

export type Slip = ReturnType<typeof useSlip>;
