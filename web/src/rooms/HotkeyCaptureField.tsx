// The dictation hotkey field: armed by a click (or Enter/Space), it takes the next combination.
import { useState, type KeyboardEvent } from "react";
import { captureHotkey } from "../hotkeys/captureHotkey";
import { displayAccelerator, isMacPlatform } from "../hotkeys/accelerator";
import { useTranslator } from "../i18n/LocaleProvider";
import { useFadingStatus } from "./useFadingStatus";

export const HOTKEY_MESSAGE_MS = 4000;
export const HOTKEY_NOT_SAVED = "That hotkey could not be saved. Try another combination.";

export interface HotkeyCaptureFieldProps {
  hotkey: string;
  disabled?: boolean;
  registered: boolean;
  registrationFailed: boolean;
  onHotkeyChange: (accelerator: string) => boolean | Promise<boolean>;
}

export function HotkeyCaptureField({ hotkey, disabled = false, registered, registrationFailed, onHotkeyChange }: HotkeyCaptureFieldProps) {
  const t = useTranslator();
  const onMac = typeof navigator !== "undefined" && isMacPlatform(navigator.platform);
  const [armed, setArmed] = useState(false);
  const [message, setMessage] = useFadingStatus(HOTKEY_MESSAGE_MS);

  const save = async (accelerator: string, display: string) => {
    setArmed(false);
    let saved = false;
    try {
      saved = await onHotkeyChange(accelerator);
    } catch {
      saved = false;
    }
    setMessage(saved ? `${t("settings.hotkey.saved_prefix")}${display}` : HOTKEY_NOT_SAVED);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!armed) {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        setArmed(true);
      }
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (event.key === "Escape") {
      setArmed(false);
      setMessage(null);
      return;
    }
    if (event.repeat) return;
    const outcome = captureHotkey(event, t, onMac);
    if (outcome.kind === "accelerator") void save(outcome.accelerator, outcome.display);
    else setMessage(outcome.message);
  };

  const shown = displayAccelerator(hotkey, onMac);
  const label = armed
    ? t("settings.hotkey.capture_aria")
    : `${t("settings.hotkey.current_aria_prefix")}${shown}${t("settings.hotkey.current_aria_suffix")}`;
  const status =
    message ??
    (armed
      ? null
      : registrationFailed
        ? t("settings.hotkey.registration_failed")
        : registered
          ? t("settings.hotkey.registered")
          : t("settings.hotkey.capture_hint"));

  return (
    <div className="settings-field hotkey-capture">
      <span className="field-label">{t("settings.hotkey.heading")}</span>
      <button
        type="button"
        className={`hotkey-capture__field${armed ? " hotkey-capture__field--armed" : ""}`}
        aria-label={label}
        aria-pressed={armed}
        disabled={disabled}
        onClick={() => setArmed(true)}
        onKeyDown={onKeyDown}
        // the field swallows the whole combination while armed; nothing else may act on its keys
        onKeyUp={(e) => armed && (e.preventDefault(), e.stopPropagation())}
        onBlur={() => setArmed(false)}
      >
        {armed ? t("settings.hotkey.capture_prompt") : <kbd className="kbd">{shown}</kbd>}
      </button>
      {status && (
        <p className={message ? "status hotkey-capture__message" : "field-hint"} role={message ? "status" : undefined} aria-live="polite">
          {status}
        </p>
      )}
    </div>
  );
}
