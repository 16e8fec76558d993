// The slip's content and its messages: the transcript with its time and History id (kept in
// session storage across a reload), the text shown while dictating, the error slip, the
// one-line notice, the previous receipt a failed dictation puts back, and the clipboard retry.
import { useEffect, useMemo, useRef, useState } from "react";
import type { AppPlatform } from "../runtime/platform";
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
  const { timers, sessionStorage, inShell, invoke, now } = platform;
  const content = useOwnStore<SlipContent>(() => ({
    transcript: safeStorage.get(sessionStorage, storageKeys.lastTranscript) ?? "",
    transcriptTime: safeStorage.get(sessionStorage, storageKeys.lastTranscriptTime),
    slipHistoryItemId: null,
  }));
  const slipContent = useStore(content);
  const liveTextStore = useOwnStore<LiveText>(() => ({ settledText: "", partialText: "" }));
  const liveText = useStore(liveTextStore);
  const [slipError, setSlipError] = useState<SlipError | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [retrying, setRetrying] = useState(false);
  const noticeTimer = useRef<unknown>(null);
  const previousReceipt = useRef<PreviousReceipt | null>(null);
  const retryAction = useRef<(() => void | Promise<void>) | null>(null);

  // the last transcript survives a reload of the page
  const { transcript, transcriptTime } = slipContent;
  useEffect(() => {
    safeStorage.set(sessionStorage, storageKeys.lastTranscript, transcript);
    if (transcriptTime === null) safeStorage.remove(sessionStorage, storageKeys.lastTranscriptTime);
    else safeStorage.set(sessionStorage, storageKeys.lastTranscriptTime, transcriptTime);
  }, [sessionStorage, transcript, transcriptTime]);

  // every action reads the current values through the stores and refs, so they are built once
  const actions = useMemo(() => {
    const clearNotice = () => {
      if (noticeTimer.current !== null) timers.clearTimeout(noticeTimer.current);
      noticeTimer.current = null;
      setNotice(null);
    };
    const showNotice = (text: string) => {
      clearNotice();
      setNotice(text);
      noticeTimer.current = timers.setTimeout(() => {
        noticeTimer.current = null;
        setNotice(null);
      }, NOTICE_MS);
    };
    const setTranscript = (text: string, createdAt: string = new Date(now()).toISOString(), historyItemId: string | null = null) =>
      content.set({ transcript: text, transcriptTime: createdAt, slipHistoryItemId: historyItemId });
    const restorePreviousReceipt = () => {
      const previous = previousReceipt.current;
      if (!previous || previous.text.trim() === "") return;
      content.set({ transcript: previous.text, transcriptTime: previous.createdAt, slipHistoryItemId: previous.historyItemId });
      liveTextStore.set({ settledText: previous.text, partialText: "" });
    };
    const fullStatus = createStatusHandler({
      showNotice,
      restorePreviousReceipt,
      clearRetryAction: () => (retryAction.current = null),
      setError: setSlipError,
    });
    // the output step restores nothing and keeps the retry action
    const outputStatus = createStatusHandler({ showNotice, restorePreviousReceipt: () => {}, clearRetryAction: () => {}, setError: setSlipError });
    return {
      currentTranscript: () => content.get().transcript,
      setTranscript,
      setLiveText: (next: LiveText) => liveTextStore.set(next),
      setSlipError,
      setRetrying,
      showNotice,
      clearNotice,
      showStatus: (status: string, restore: boolean) => (restore ? fullStatus : outputStatus)(status),
      restorePreviousReceipt,
      resetTranscriptForNewSession: () => {
        const current = content.get();
        previousReceipt.current = { text: current.transcript, createdAt: current.transcriptTime, historyItemId: current.slipHistoryItemId };
        content.set({ transcript: "", transcriptTime: null, slipHistoryItemId: null });
      },
      forgetPreviousReceipt: () => {
        previousReceipt.current = null;
      },
      setRetryAction: (action: (() => void | Promise<void>) | null) => {
        retryAction.current = action;
      },
      getRetryAction: () => retryAction.current,
      /** A History item into the slip; only a text the user chose names the tray, dictations leave it alone. */
      loadIntoSlip: (item: SlipHistoryItem) => {
        setTranscript(item.text, item.createdAt, item.id);
        void trayTooltip(item.text, inShell ? invoke : null);
        liveTextStore.set({ settledText: item.text, partialText: "" });
        setSlipError(null);
      },
    };
  }, [content, liveTextStore, timers, now, inShell, invoke]);
  const { clearNotice } = actions;
  useEffect(() => clearNotice, [clearNotice]);

  return useMemo(
    () => ({ ...slipContent, liveText, liveTextStore, slipError, notice, retrying, ...actions }),
    [slipContent, liveText, liveTextStore, slipError, notice, retrying, actions],
  );
}

export type Slip = ReturnType<typeof useSlip>;
