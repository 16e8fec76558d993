// The desktop-integration record of the main window: the native report for the configured hotkey,
// with the outcome of the window's own hotkey registration laid over its hotkey entry.
import { useCallback, useEffect, useMemo, useState } from "react";
import type { Invoke } from "../shell/bridge";
import { callNative } from "../shell/commands";
import {
  defaultDesktopIntegration,
  integrationWithoutReport,
  mergeDesktopIntegration,
  type DesktopIntegrationState,
  type GlobalHotkeyStatus,
} from "./integration";

export interface DesktopIntegration {
  integration: DesktopIntegrationState;
  /** The registration's result for the hotkey it tried; a later report does not undo it. */
  setGlobalHotkeyRecord: (record: GlobalHotkeyStatus) => void;
  /** Asks the native side for a fresh report. */
  refresh: () => void;
}

export function useDesktopIntegration(invoke: Invoke | null, hotkey: string): DesktopIntegration {
  const [report, setReport] = useState<DesktopIntegrationState>(defaultDesktopIntegration);
  const [registration, setRegistration] = useState<GlobalHotkeyStatus | null>(null);
  const [refreshCount, setRefreshCount] = useState(0);

  useEffect(() => {
    if (!invoke) return;
    let cancelled = false;
    callNative(invoke, "get_desktop_integration_state", { configuredHotkey: hotkey })
      .then((answer) => {
        if (!cancelled) setReport(mergeDesktopIntegration(answer));
      })
      .catch(() => {
        if (!cancelled) setReport(integrationWithoutReport(hotkey));
      });
    return () => {
      cancelled = true;
    };
  }, [invoke, hotkey, refreshCount]);

  const setGlobalHotkeyRecord = useCallback((record: GlobalHotkeyStatus) => setRegistration(record), []);
  const refresh = useCallback(() => setRefreshCount((n) => n + 1), []);

  const integration = useMemo(
    () =>
      // only the registration of the hotkey now configured speaks for it
      registration && registration.configuredHotkey === hotkey.trim() ? { ...report, globalHotkey: registration } : report,
    [report, registration, hotkey],
  );
  return { integration, setGlobalHotkeyRecord, refresh };
}
