// Connected & advanced: developer options, the advanced switches, service status and reset, and the
// panels of the connected features (Telegram, Compose, voice-profile backup, app suggestions).
import { useEffect, useRef, useState } from "react";
import { DeveloperOptions } from "./DeveloperOptions";
import { VoiceProfileBackupPanel } from "../backup/VoiceProfileBackupPanel";
import { ComposeRow } from "../compose/ComposeRow";
import { CapabilitiesPanel } from "../desktop/CapabilitiesPanel";
import { LatencyPanel } from "../dictation/LatencyPanel";
import { useTranslator } from "../i18n/LocaleProvider";
import { TelegramLinkPanel } from "../inbox/TelegramLinkPanel";
import { AppSuggestionsSettings } from "../rewrite/AppSuggestionsSettings";
import { CheckRow, SettingsGroup } from "./controls";
import type { SettingsRoomProps } from "./roomProps";
import "./settings.css";

export const RESET_ARM_MS = 4000;

function ServiceStatus({ reachable }: { reachable: boolean | undefined }) {
  const t = useTranslator();
  const [dot, text] =
    reachable === true
      ? ["ready", t("settings.advanced.connected")]
      : reachable === false
        ? ["error", t("settings.advanced.unreachable")]
        : ["unavailable", t("settings.advanced.unknown")];
  return (
    <div className="settings-row service-status">
      <span>{t("settings.advanced.service_status")}</span>
      <span className="service-status__value">
        <span className={`status-dot status-dot--${dot}`} aria-hidden="true" /> {text}
      </span>
    </div>
  );
}

/** The first press arms for four seconds; only a second press within them resets. */
function ResetButton({ onReset }: { onReset: () => void }) {
  const t = useTranslator();
  const [armed, setArmed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const press = () => {
    if (armed) {
      if (timer.current !== null) clearTimeout(timer.current);
      setArmed(false);
      onReset();
      return;
    }
    setArmed(true);
    timer.current = setTimeout(() => setArmed(false), RESET_ARM_MS);
  };
  return (
    <div className="settings-field">
      <button type="button" className={`btn btn--small${armed ? " btn--danger" : ""}`} onClick={press}>
        {t(armed ? "settings.advanced.reset_confirm" : "settings.advanced.reset_all")}
      </button>
      {armed && (
        <p className="field-hint" role="alert">
          {t("settings.advanced.reset_warning")}
        </p>
      )}
    </div>
  );
}

export default function ConnectedAdvancedRoom(props: SettingsRoomProps) {
  const t = useTranslator();
  const connected = props.connected ?? {};
  return (
    <div className="settings-section" data-section="connectedAdvanced">
      {connected.devChrome && connected.developerOptions && <DeveloperOptions {...connected.developerOptions} recording={props.recording} />}
      <SettingsGroup title={t("settings.advanced.heading")}>
        <CheckRow
          label={
            <>
              {t("settings.advanced.live_transcript")} <span className="muted">{t("settings.advanced.experimental")}</span>
            </>
          }
          hints={[t("settings.advanced.live_transcript_hint"), t("settings.advanced.live_transcript_history_hint")]}
          checked={props.streamingTranscription}
          disabled={props.recording}
          onChange={props.onStreamingTranscriptionChange}
        />
        <CheckRow
          label={t("settings.advanced.voice_commands")}
          hints={[t("settings.advanced.voice_commands_hint"), t("settings.advanced.voice_commands_literal_hint")]}
          checked={props.voiceCommandsEnabled}
          onChange={props.onVoiceCommandsEnabledChange}
        />
        <CheckRow
          label={t("settings.advanced.quiet_setting")}
          hints={[t("settings.advanced.quiet_setting_hint")]}
          checked={props.quietModeEnabled}
          onChange={props.onQuietModeEnabledChange}
        />
        <CheckRow
          label={t("settings.advanced.more_rewrites")}
          hints={[t("settings.advanced.more_rewrites_hint")]}
          checked={props.showAdvancedSmartTransforms}
          onChange={props.onShowAdvancedSmartTransformsChange}
        />
      </SettingsGroup>
      <ServiceStatus reachable={props.backendReachable} />
      <ResetButton onReset={props.onResetSettings} />
      {connected.telegram && <TelegramLinkPanel {...connected.telegram} />}
      {connected.onOpenCompose && <ComposeRow onOpen={connected.onOpenCompose} />}
      {props.invoke && <VoiceProfileBackupPanel invoke={props.invoke} />}
      {connected.appSuggestions && <AppSuggestionsSettings {...connected.appSuggestions} />}
      {connected.devChrome && connected.integration && (
        <CapabilitiesPanel integration={connected.integration} onRefresh={connected.onRefreshIntegration} />
      )}
      {connected.devChrome && <LatencyPanel summary={connected.latencySummary ?? null} />}
    </div>
  );
}
