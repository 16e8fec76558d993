// The start-at-login checkbox. Off unless the user turns it on; the shell's plugin holds the state.
import { useEffect, useId, useRef, useState } from "react";
import { errorText } from "../runtime/errorText";
import type { AutostartClient } from "./autostartClient";
import { autostartLabel, currentPlatformText } from "./settingsRooms";

export const SHELL_MISSING_REASON = "the Murvo desktop shell is not available";

export interface AutostartToggleProps {
  /** The plugin client; absent outside the desktop shell. */
  client: AutostartClient | null;
  inShell?: boolean;
  platformText?: string;
}

export function AutostartToggle({ client, inShell = client !== null, platformText = currentPlatformText() }: AutostartToggleProps) {
  const hintId = useId();
  const [supported, setSupported] = useState(client !== null || inShell);
  const [enabled, setEnabled] = useState(false);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    if (!supported) return;
    if (!client) {
      setSupported(false);
      return;
    }
    client
      .isEnabled()
      .then((on) => alive.current && setEnabled(on))
      .catch(() => alive.current && setSupported(false))
      .finally(() => alive.current && setBusy(false));
    return () => {
      alive.current = false;
    };
  }, [client, supported]);

  const change = async (on: boolean) => {
    setBusy(true);
    setError(null);
    try {
      if (!client) throw new Error(SHELL_MISSING_REASON);
      if (on) await client.enable();
      else await client.disable();
      const now = await client.isEnabled();
      if (alive.current) setEnabled(now);
    } catch (e) {
      if (!alive.current) return;
      setError(`Could not update startup setting: ${errorText(e)}`);
      try {
        const now = client ? await client.isEnabled() : false;
        if (alive.current) setEnabled(now);
      } catch {
        // the last known state stays
      }
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return (
    <div className="settings-field autostart-toggle">
      <label className="settings-check">
        <input
          type="checkbox"
          checked={enabled}
          disabled={busy || !supported}
          aria-describedby={hintId}
          onChange={(e) => void change(e.currentTarget.checked)}
        />
        <span>{autostartLabel(platformText)}</span>
      </label>
      <p id={hintId} className="field-hint">
        {supported
          ? "Off by default — Murvo only registers itself with your system's startup apps when you turn this on."
          : "Only available in the Murvo desktop app — the browser preview can't manage startup apps."}
      </p>
      {error && (
        <p className="status settings-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
