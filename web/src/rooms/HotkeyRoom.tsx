// Hotkey: the capture field, the behaviour and the silence sensitivity of auto-stop.
import { useId } from "react";
import { defaultHotkey, shownHotkey } from "../hotkeys/accelerator";
import { useTranslator } from "../i18n/LocaleProvider";
import { HotkeyCaptureField } from "./HotkeyCaptureField";
import { SettingsGroup } from "./controls";
import type { SettingsRoomProps } from "./roomProps";
import { hotkeyBehaviorValues, silenceSensitivityValues, type HotkeyBehavior, type SilenceSensitivity } from "../settings/settings";
import "./settings.css";

export default function HotkeyRoom(props: SettingsRoomProps) {
  const { hotkey, hotkeyBehavior, silenceSensitivity, recording, hotkeyRegistered, hotkeyRegistrationFailed } = props;
  const t = useTranslator();
  const behaviorId = useId();
  const silenceId = useId();
  return (
    <div className="settings-section" data-section="hotkey">
      <SettingsGroup title={t("settings.hotkey.heading")} disabled={recording}>
        <HotkeyCaptureField
          hotkey={hotkey}
          disabled={recording}
          registered={hotkeyRegistered}
          registrationFailed={hotkeyRegistrationFailed}
          onHotkeyChange={props.onHotkeyChange}
        />
        <div className="settings-field">
          <label className="field-label" htmlFor={behaviorId}>
            {t("settings.hotkey.behavior")}
          </label>
          <select
            id={behaviorId}
            className="settings-select text-field"
            value={hotkeyBehavior}
            aria-describedby={`${behaviorId}-hint`}
            onChange={(e) => props.onHotkeyBehaviorChange(e.currentTarget.value as HotkeyBehavior)}
          >
            {hotkeyBehaviorValues.map((value) => (
              <option key={value} value={value}>
                {t(`settings.hotkey.behavior_${value}`)}
              </option>
            ))}
          </select>
          <p id={`${behaviorId}-hint`} className="field-hint">
            {t("settings.hotkey.behavior_hint")}
          </p>
        </div>
        <div className="settings-field">
          <label className="field-label" htmlFor={silenceId}>
            {t("settings.hotkey.silence_sensitivity")}
          </label>
          <select
            id={silenceId}
            className="settings-select text-field"
            value={silenceSensitivity}
            disabled={hotkeyBehavior !== "auto_stop"}
            aria-describedby={`${silenceId}-hint`}
            onChange={(e) => props.onSilenceSensitivityChange(e.currentTarget.value as SilenceSensitivity)}
          >
            {silenceSensitivityValues.map((value) => (
              <option key={value} value={value}>
                {t(`settings.hotkey.silence_${value}_label`)}
              </option>
            ))}
          </select>
          <p id={`${silenceId}-hint`} className="field-hint">
            {t(`settings.hotkey.silence_${silenceSensitivity}_detail`)}
          </p>
        </div>
      </SettingsGroup>
      <button type="button" className="btn btn--small" onClick={() => void props.onHotkeyChange(defaultHotkey)}>
        {t("settings.hotkey.reset_default_prefix")}
        {shownHotkey(defaultHotkey)})
      </button>
    </div>
  );
}
