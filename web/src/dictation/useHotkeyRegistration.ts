// The dictation hotkey: registered for the configured accelerator with its listener, registered
// again for a new accelerator, and, after a failure, again whenever the main window gets the focus.
import { useEffect, useRef, useState } from "react";
import { runHotkeyRegistration, type GlobalHotkeyBridge, type GlobalHotkeyRecord, type HotkeyState } from "./globalHotkeyBridge";

export interface HotkeyRegistrationDeps {
  /** Inside the shell only. */
  enabled: boolean;
  bridge: GlobalHotkeyBridge;
  hotkey: string;
  /** Called with every press and release; the latest one is used. */
  handler: (state: HotkeyState) => void;
  setGlobalHotkeyRecord: (record: GlobalHotkeyRecord) => void;
}

export function useHotkeyRegistration({ enabled, bridge, hotkey, handler, setGlobalHotkeyRecord }: HotkeyRegistrationDeps) {
  const [hotkeyRegistered, setHotkeyRegistered] = useState(false);
  const [hotkeyRegistrationFailed, setHotkeyRegistrationFailed] = useState(false);
  const [hotkeyRetry, setHotkeyRetry] = useState(0);

  // Read at event time: a new handler or record setter (the page re-renders as it starts) must not
  // take the keys from the system and grab them again, which drops presses in between.
  const handlerRef = useRef(handler);
  const recordRef = useRef(setGlobalHotkeyRecord);
  useEffect(() => {
    handlerRef.current = handler;
    recordRef.current = setGlobalHotkeyRecord;
  }, [handler, setGlobalHotkeyRecord]);

  useEffect(() => {
    if (!enabled) return;
    return runHotkeyRegistration({
      bridge,
      hotkey,
      setFlags: (registered, failed) => {
        setHotkeyRegistered(registered);
        setHotkeyRegistrationFailed(failed);
      },
      setGlobalHotkeyRecord: (record) => recordRef.current(record),
      handler: (state) => handlerRef.current(state),
    });
  }, [enabled, bridge, hotkey, hotkeyRetry]);

  useEffect(() => {
    if (!hotkeyRegistrationFailed || typeof window === "undefined") return;
    const onFocus = () => setHotkeyRetry((n) => n + 1);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [hotkeyRegistrationFailed]);

  return { hotkeyRegistered, hotkeyRegistrationFailed };
}
