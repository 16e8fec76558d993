// The dictation hotkey: registered for the configured accelerator with its listener, registered
// again for a new accelerator, and, after a failure, again whenever the main window gets the focus.
import { useEffect, useState } from "react";
import { runHotkeyRegistration, type GlobalHotkeyBridge, type GlobalHotkeyRecord, type HotkeyState } from "./globalHotkeyBridge";

export interface HotkeyRegistrationDeps {
  /** Inside the shell only. */
  enabled: boolean;
  bridge: GlobalHotkeyBridge;
  hotkey: string;
  /** Made once per registration; it reads the behaviour and the recorder at event time. */
  handler: (state: HotkeyState) => void;
  setGlobalHotkeyRecord: (record: GlobalHotkeyRecord) => void;
}

export function useHotkeyRegistration({ enabled, bridge, hotkey, handler, setGlobalHotkeyRecord }: HotkeyRegistrationDeps) {
  const [hotkeyRegistered, setHotkeyRegistered] = useState(false);
  const [hotkeyRegistrationFailed, setHotkeyRegistrationFailed] = useState(false);
  const [hotkeyRetry, setHotkeyRetry] = useState(0);

  useEffect(() => {
    if (!enabled) return;
    return runHotkeyRegistration({
      bridge,
      hotkey,
      setFlags: (registered, failed) => {
        setHotkeyRegistered(registered);
        setHotkeyRegistrationFailed(failed);
      },
      setGlobalHotkeyRecord,
      handler,
    });
  }, [enabled, bridge, hotkey, hotkeyRetry, handler, setGlobalHotkeyRecord]);

  useEffect(() => {
    if (!hotkeyRegistrationFailed || typeof window === "undefined") return;
    const onFocus = () => setHotkeyRetry((n) => n + 1);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [hotkeyRegistrationFailed]);

  return { hotkeyRegistered, hotkeyRegistrationFailed };
}
