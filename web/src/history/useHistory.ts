// The main window's History: the loaded pages, their cursor, busy and status line, and the load,
// delete and two-step clear operations. One counter is shared by every History request, so only
// the newest may write; a change of the session token drops older answers too.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { FetchLike, TimerPair } from "../runtime/platform";
import { createHistoryClient, type HistoryClient, type HistoryItem } from "./historyClient";
import { clearedStatus, isFirstClearClick, type HistoryClearState } from "./historyModel";

export const HISTORY_PAGE_SIZE = 50;
export const HISTORY_TEXTS = {
  loadingOlder: "Loading older dictations…",
  refreshing: "Refreshing dictations…",
  loadFailed: "Couldn't load History. Check your connection and try again.",
  deleting: "Deleting dictation…",
  deleted: "Dictation deleted.",
  deleteFailed: "Couldn't delete this dictation. Check your connection and try again.",
  clearing: "Clearing saved dictations from History…",
  clearFailed: "Couldn't clear History. Check your connection and try again.",
} as const;

export interface HistoryDeps {
  backendUrl: string;
  fetchImpl?: FetchLike;
  timers?: TimerPair;
  view: "record" | "history" | "settings";
  storeHistory: boolean;
  /** The session token's mirror. */
  getSessionToken: () => string;
  /** The slip's transcript mirror. */
  getTranscript: () => string;
  /** Whether a dictation is running: its live text is not History's to write. */
  isRecording: () => boolean;
  /**
   * The first page ties the slip to History: the item's time and id, and its text too when the
   * slip was empty (then also the live text's settled part). The tray tooltip is left alone.
   */
  attachSlip: (item: HistoryItem, takeText: boolean) => void;
}

export interface History {
  historyItems: HistoryItem[];
  historyCursor: string | null;
  historyBusy: boolean;
  clearConfirmRequested: boolean;
  historyStatus: string;
  clearState: HistoryClearState;
  loadHistory(token?: string, before?: string | null): Promise<void>;
  loadOlder(): void;
  refresh(): void;
  deleteHistoryEntry(id: string): Promise<void>;
  clearAllHistory(): Promise<void>;
  cancelClear(): void;
  /** Sign-out and a cleared local session: everything goes, running answers are dropped. */
  resetHistory(): void;
}

const tokenOf = (deps: { current: HistoryDeps }) => deps.current.getSessionToken().trim();
function requireClient(ref: { current: HistoryClient | null }): HistoryClient {
  if (!ref.current) throw new Error("backendUrl must be an absolute http(s) URL");
  return ref.current;
}

export function useHistory(deps: HistoryDeps): History {
  const { backendUrl, fetchImpl, timers, view, storeHistory } = deps;
  const [historyItems, setItemsState] = useState<HistoryItem[]>([]);
  const [historyCursor, setHistoryCursor] = useState<string | null>(null);
  const [historyBusy, setHistoryBusy] = useState(false);
  const [clearConfirmRequested, setClearConfirmRequested] = useState(false);
  const [historyStatus, setHistoryStatus] = useState("");
  const counter = useRef(0);
  const itemsRef = useRef<HistoryItem[]>([]);
  const cursorRef = useRef<string | null>(null);
  const confirmRef = useRef(false);
  const busyRef = useRef(false);
  const latest = useRef(deps);
  latest.current = deps;

  const setItems = useCallback((items: HistoryItem[]) => {
    itemsRef.current = items;
    setItemsState(items);
  }, []);
  const setCursor = useCallback((cursor: string | null) => {
    cursorRef.current = cursor;
    setHistoryCursor(cursor);
  }, []);
  const setConfirm = useCallback((value: boolean) => {
    confirmRef.current = value;
    setClearConfirmRequested(value);
  }, []);
  const setBusy = useCallback((value: boolean) => {
    busyRef.current = value;
    setHistoryBusy(value);
  }, []);

  const client = useMemo<HistoryClient | null>(() => {
    try {
      return createHistoryClient({ backendUrl, fetchImpl, timers });
    } catch {
      return null;
    }
  }, [backendUrl, fetchImpl, timers]);
  const clientRef = useRef(client);
  clientRef.current = client;

  // unmounting drops every running answer and cancels its request, so none settles into a gone window
  const lifetime = useRef<AbortController | null>(null);
  useEffect(() => {
    const controller = new AbortController();
    lifetime.current = controller;
    return () => {
      counter.current += 1;
      controller.abort();
    };
  }, []);

  const loadHistory = useCallback(
    async (token: string = latest.current.getSessionToken(), before: string | null = null) => {
      if (!latest.current.storeHistory || token.trim() === "") return;
      const id = ++counter.current;
      const stale = () => id !== counter.current || tokenOf(latest) !== token.trim();
      setBusy(true);
      setHistoryStatus(before ? HISTORY_TEXTS.loadingOlder : HISTORY_TEXTS.refreshing);
      try {
        const page = await requireClient(clientRef).listHistory(token, { limit: HISTORY_PAGE_SIZE, before }, { signal: lifetime.current?.signal });
        if (stale()) return;
        const items = before ? [...itemsRef.current, ...page.items] : page.items;
        setItems(items);
        if (!before && latest.current.storeHistory && items.length > 0 && !latest.current.isRecording()) {
          const cur = latest.current.getTranscript().trim();
          const match = cur === "" ? items[0] : items.find((item) => item.text.trim() === cur);
          if (match) latest.current.attachSlip(match, cur === "");
        }
        setCursor(page.nextCursor);
        setConfirm(false);
        setHistoryStatus("");
      } catch {
        if (stale()) return;
        setHistoryStatus(HISTORY_TEXTS.loadFailed);
      } finally {
        if (!stale()) setBusy(false);
      }
    },
    [setBusy, setItems, setCursor, setConfirm],
  );

  const deleteHistoryEntry = useCallback(
    async (historyId: string) => {
      const token = tokenOf(latest);
      const id = ++counter.current;
      const stale = () => id !== counter.current || tokenOf(latest) !== token;
      setBusy(true);
      setConfirm(false);
      setHistoryStatus(HISTORY_TEXTS.deleting);
      try {
        await requireClient(clientRef).deleteHistoryItem(token, historyId, { signal: lifetime.current?.signal });
        if (stale()) return;
        setItems(itemsRef.current.filter((item) => item.id !== historyId));
        setHistoryStatus(HISTORY_TEXTS.deleted);
      } catch {
        if (stale()) return;
        setHistoryStatus(HISTORY_TEXTS.deleteFailed);
      } finally {
        if (!stale()) setBusy(false);
      }
    },
    [setBusy, setConfirm, setItems],
  );

  const clearAllHistory = useCallback(async () => {
    const now: HistoryClearState = {
      confirmRequested: confirmRef.current,
      itemCount: itemsRef.current.length,
      hasMoreItems: cursorRef.current !== null,
      busy: busyRef.current,
      authenticated: tokenOf(latest) !== "",
    };
    if (isFirstClearClick(now)) {
      setConfirm(true);
      setHistoryStatus("");
      return;
    }
    if (!confirmRef.current || itemsRef.current.length === 0 || tokenOf(latest) === "") return;
    const token = tokenOf(latest);
    const id = ++counter.current;
    const stale = () => id !== counter.current || tokenOf(latest) !== token;
    setBusy(true);
    setHistoryStatus(HISTORY_TEXTS.clearing);
    try {
      const { deleted } = await requireClient(clientRef).clearHistory(token, { signal: lifetime.current?.signal });
      if (stale()) return;
      setItems([]);
      setCursor(null);
      setConfirm(false);
      setHistoryStatus(clearedStatus(deleted));
    } catch {
      if (stale()) return;
      setHistoryStatus(HISTORY_TEXTS.clearFailed);
    } finally {
      if (!stale()) setBusy(false);
    }
  }, [setBusy, setConfirm, setItems, setCursor]);

  const loadOlder = useCallback(() => void loadHistory(latest.current.getSessionToken(), cursorRef.current), [loadHistory]);
  const refresh = useCallback(() => void loadHistory(), [loadHistory]);
  const cancelClear = useCallback(() => setConfirm(false), [setConfirm]);

  const resetHistory = useCallback(() => {
    counter.current += 1;
    setItems([]);
    setCursor(null);
    setConfirm(false);
    setBusy(false);
    setHistoryStatus("");
  }, [setItems, setCursor, setConfirm, setBusy]);

  // opening History, and a change of the setting while it is open, loads the first page
  useEffect(() => {
    if (view === "history" && latest.current.getSessionToken().trim() !== "") void loadHistory();
  }, [view, storeHistory, loadHistory]);

  const clearState: HistoryClearState = {
    confirmRequested: clearConfirmRequested,
    itemCount: historyItems.length,
    hasMoreItems: historyCursor !== null,
    busy: historyBusy,
    authenticated: deps.getSessionToken().trim() !== "",
  };

  return {
    historyItems,
    historyCursor,
    historyBusy,
    clearConfirmRequested,
    historyStatus,
    clearState,
    loadHistory,
    loadOlder,
    refresh,
    deleteHistoryEntry,
    clearAllHistory,
    cancelClear,
    resetHistory,
  };
}
