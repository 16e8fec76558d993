// The History list the main window holds for the slip's Earlier list and the History panel; it
// empties when the session ends. The History panel fills it.
import { useMemo, useState } from "react";
import { useAccountEvents, type Account } from "../backend/useAccount";
import type { SlipHistoryItem } from "../slip/SlipCard";

export function useHistoryList(account: Pick<Account, "events">) {
  const [historyItems, setHistoryItems] = useState<SlipHistoryItem[]>([]);
  const [historyCursor, setHistoryCursor] = useState<string | null>(null);
  const [historyBusy, setHistoryBusy] = useState(false);
  const [clearConfirmRequested, setClearConfirmRequested] = useState(false);
  const [historyStatus, setHistoryStatus] = useState("");

  useAccountEvents(account, {
    clearAccountExtras: () => {
      setHistoryItems([]);
      setHistoryCursor(null);
      setClearConfirmRequested(false);
      setHistoryBusy(false);
      setHistoryStatus("");
    },
  });

  return useMemo(
    () => ({
      historyItems,
      historyCursor,
      historyBusy,
      clearConfirmRequested,
      historyStatus,
      setHistoryItems,
      setHistoryCursor,
      setHistoryBusy,
      setClearConfirmRequested,
      setHistoryStatus,
    }),
    [historyItems, historyCursor, historyBusy, clearConfirmRequested, historyStatus],
  );
}
