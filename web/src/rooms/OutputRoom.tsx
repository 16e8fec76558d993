// Output: how a dictation is delivered, a test of direct paste, and the clipboard copy.
import { useId, useRef, useState } from "react";
import { ClipboardIcon, MicrophoneIcon } from "../components/icons";
import { useTranslator } from "../i18n/LocaleProvider";
import { callNative } from "../shell/commands";
import { CheckRow, SettingsGroup } from "./controls";
import type { SettingsRoomProps } from "./roomProps";
import { pasteBehaviorValues, type PasteBehavior } from "../settings/settings";
import { useFadingStatus } from "./useFadingStatus";
import "./settings.css";

export const TEST_PASTE_STATUS_MS = 3000;

function PasteDiagram({ behavior }: { behavior: PasteBehavior }) {
  const t = useTranslator();
  // the first box says where the text starts: the clipboard, or Murvo's own microphone
  const source =
    behavior === "clipboard" ? (
      <>
        <ClipboardIcon size={16} />
        {t("settings.output.clipboard")}
      </>
    ) : (
      <>
        <MicrophoneIcon />
        Murvo
      </>
    );
  const steps =
    behavior === "clipboard"
      ? [`${t("settings.output.paste_manually_prefix")}Ctrl+V)`]
      : behavior === "direct"
        ? [t("settings.output.active_app")]
        : [t("settings.output.edit_preview"), t("settings.output.paste_on_confirm")];
  return (
    <div className="paste-diagram" aria-hidden="true" data-behavior={behavior}>
      <span className="paste-diagram__step">
        <span className="paste-diagram__box paste-diagram__box--source">{source}</span>
      </span>
      {steps.map((step, i) => (
        <span key={i} className="paste-diagram__step">
          <span className="paste-diagram__arrow">→</span>
          <span className="paste-diagram__box">{step}</span>
        </span>
      ))}
    </div>
  );
}

function TestPasteButton({ pasteBehavior, recording, invoke }: Pick<SettingsRoomProps, "pasteBehavior" | "recording" | "invoke">) {
  const t = useTranslator();
  const [status, setStatus] = useFadingStatus(TEST_PASTE_STATUS_MS);
  // one paste at a time: a second would land in the window the first is typing into
  const [running, setRunning] = useState(false);
  const runningRef = useRef(false);

  const run = async () => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    setStatus(t("settings.output.test_status_testing"), false);
    let ok = false;
    try {
      if (!invoke) throw new Error("no desktop shell");
      await callNative(invoke, "paste_into_active_window", { text: t("settings.output.test_text") });
      ok = true;
    } catch {
      ok = false;
    }
    runningRef.current = false;
    setRunning(false);
    setStatus(t(ok ? "settings.output.test_status_done" : "settings.output.test_status_failed"));
  };

  const enabled = pasteBehavior === "direct" && !recording && !running;
  return (
    <div className="settings-field">
      <button
        type="button"
        className="btn btn--small"
        disabled={!enabled}
        title={t(pasteBehavior === "direct" ? "settings.output.test_title" : "settings.output.test_disabled_title")}
        onClick={() => void run()}
      >
        {t("settings.output.test_button")}
      </button>
      {status && (
        <p className="status" role="status" aria-live="polite">
          {status}
        </p>
      )}
    </div>
  );
}

export default function OutputRoom(props: SettingsRoomProps) {
  const { pasteBehavior, autoCopy, recording } = props;
  const t = useTranslator();
  const name = useId();
  const description = (value: PasteBehavior) =>
    value === "clipboard" ? `${t("settings.output.clipboard_description_prefix")}Ctrl+V` : t(`settings.output.${value}_description`);
  return (
    <div className="settings-section" data-section="output">
      <SettingsGroup title={t("settings.output.paste_behavior")} disabled={recording}>
        {pasteBehaviorValues.map((value) => (
          <label key={value} className="settings-radio">
            <input
              type="radio"
              name={name}
              value={value}
              checked={pasteBehavior === value}
              onChange={() => props.onPasteBehaviorChange(value)}
            />
            <span className="settings-radio__text">
              <span className="settings-choice__label">{t(`settings.output.${value}_label`)}</span>
              <span className="settings-choice__description">{description(value)}</span>
            </span>
          </label>
        ))}
      </SettingsGroup>
      <PasteDiagram behavior={pasteBehavior} />
      <TestPasteButton pasteBehavior={pasteBehavior} recording={recording} invoke={props.invoke} />
      <CheckRow
        label={t("settings.output.always_copy")}
        hints={[t("settings.output.always_copy_hint")]}
        checked={autoCopy}
        onChange={props.onAutoCopyChange}
      />
    </div>
  );
}
