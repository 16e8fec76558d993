// The dictation card: one state at a time, then the Earlier list and the footer.
import type { FormEvent, ReactNode } from "react";
import { uniqueKeys } from "../components/listKeys";
import { NotAllowedIcon, ShieldIcon } from "../components/icons";
import { displayAccelerator, isMacPlatform } from "../hotkeys/accelerator";
import { useTranslator } from "../i18n/LocaleProvider";
import { languageEnglishNames, languageOwnNames, modeLabel, modeLabels, spokenLanguagePickerOrder, type InputLanguageCode } from "../settings/languages";
import { SlipLanguagePopover } from "./SlipLanguagePopover";
import {
  applySlipWording,
  detectDesktopPlatform,
  microphoneHelp,
  offlinePresentation,
  presentSlipError,
  relativeTime,
  type Lookup,
  type SlipState,
} from "./slipModel";
import "./slip.css";

export interface SlipHistoryItem {
  id: string;
  text: string;
  createdAt: string;
  mode?: string;
  language?: string | null;
}

export interface PrivacyReceiptLike {
  audioRetentionPolicy?: string;
  audioInMemoryMs?: number;
}

export interface SlipCardProps {
  state: SlipState;
  mode: string;
  inputLanguage: string;
  outputLanguage: string;
  hotkey: string;
  historyEnabled: boolean;
  historyItems: readonly SlipHistoryItem[];
  privacyReceipt: PrivacyReceiptLike | null;
  lastTranscriptTime: string | null;
  quotaLabel: string | null;
  email: string;
  onEmailChange: (value: string) => void;
  betaInviteCode: string;
  onBetaInviteCodeChange: (value: string) => void;
  deviceName: string;
  onDeviceNameChange: (value: string) => void;
  authBusy: boolean;
  authMessage: string | null;
  pendingVerificationEmail: string | null;
  onSignIn: () => void;
  onCheckVerification: () => void;
  onCancelVerification: () => void;
  notice: string | null;
  warning: string | null;
  hotkeyRegistrationFailed: boolean;
  onDismissFirstRun: () => void;
  onCopy: () => void;
  onPaste: () => void;
  onRetry: () => void;
  onStartDictating: () => void;
  onChangeHotkey: () => void;
  onOpenLanguageSettings: () => void;
  onOpenHistorySettings: () => void;
  onOpenHistory: () => void;
  onUseHistoryItem: (item: SlipHistoryItem) => void;
  onLanguageChange: (code: string) => void;
  onModeChange: (mode: string) => void;
  /** the clock of the relative times; tests hand in a fixed one */
  now?: () => number;
}

const GROWING = new Set(["signedOut", "firstRun", "idleEmpty", "recording", "processing", "historyOff"]);
const onMac = () => (typeof navigator !== "undefined" ? isMacPlatform(navigator.platform) : false);
const userAgent = () => (typeof navigator !== "undefined" ? navigator.userAgent : "");

function KeyCap({ hotkey }: { hotkey: string }) {
  return <kbd className="kbd">{displayAccelerator(hotkey.trim() || "Alt+Space", onMac())}</kbd>;
}

export function SlipCard(props: SlipCardProps) {
  const t = useTranslator();
  const lookup: Lookup = (key, english) => t(key, english);
  const now = (props.now ?? Date.now)();
  const { state } = props;
  const kind = state.kind;
  const busyDictating = kind === "recording" || kind === "processing";

  const hint = (pinned: boolean, showStart: boolean, primary: boolean) => (
    <div className={`slip-hint${pinned ? " slip-hint--pinned" : ""}`}>
      <div className="slip-hint__row">
        <span>{t("slip.hint.press", "Press")}</span> <KeyCap hotkey={props.hotkey} /> <span>{t("slip.hint.in_any_app", "in any app")}</span>
        {showStart && (
          <button type="button" className={`btn ${primary ? "btn--primary" : "btn--quiet"} slip-hint__start`} onClick={props.onStartDictating}>
            {t("slip.action.start_dictating", "Start dictating")}
          </button>
        )}
      </div>
      {props.warning && <p className="status slip-status slip-status--warning">{props.warning}</p>}
      {props.notice && (
        <p className="status slip-status" role="status">
          {props.notice}
        </p>
      )}
      {props.hotkeyRegistrationFailed && (
        <p className="status slip-status slip-status--warning">
          <KeyCap hotkey={props.hotkey} /> {t("slip.hotkey.couldnt_register", "couldn't register.")}{" "}
          <button type="button" className="btn btn--small btn--quiet" onClick={props.onChangeHotkey}>
            {t("slip.action.change_hotkey", "Change hotkey")}
          </button>
        </p>
      )}
    </div>
  );

  const translateTarget =
    props.mode === "translate" && props.outputLanguage.trim() !== "" ? <span className="slip-meta__target"> → {props.outputLanguage.trim()}</span> : null;

  const idleMeta = () => {
    const time = relativeTime(props.lastTranscriptTime, now, lookup);
    return (
      <div className="slip-meta">
        <span>{modeLabel(props.mode)}</span>
        {", "}
        <SlipLanguagePopover value={props.inputLanguage} onChange={props.onLanguageChange} onOpenSettings={props.onOpenLanguageSettings} />
        {translateTarget}
        {time && <span className="slip-meta__time">, {time}</span>}
      </div>
    );
  };

  const bottomForText = (text: string) =>
    text.trim() !== "" ? (
      <>
        <div className="slip-actions">
          <button type="button" className="btn btn--quiet" onClick={props.onCopy}>
            {t("slip.action.copy", "Copy")}
          </button>
          <button type="button" className="btn btn--primary" onClick={props.onPaste}>
            {t("slip.action.copy_to_insert", "Copy to insert")}
          </button>
        </div>
        {hint(false, true, false)}
      </>
    ) : (
      hint(true, true, true)
    );

  const receipt = () => {
    const r = props.privacyReceipt;
    if (!r || r.audioRetentionPolicy !== "none" || typeof r.audioInMemoryMs !== "number" || !Number.isFinite(r.audioInMemoryMs)) return null;
    return (
      <p className="status slip-receipt">
        <span className="slip-receipt__lamp" aria-hidden="true" />
        Audio discarded after {r.audioInMemoryMs} ms
      </p>
    );
  };

  let body: ReactNode;
  switch (state.kind) {
    case "signedOut":
      body = props.pendingVerificationEmail !== null ? renderPending() : renderSignIn();
      break;
    case "firstRun":
      body = renderFirstRun();
      break;
    case "idleEmpty":
      body = (
        <>
          <p className="slip-empty">{t("slip.empty.transcript_here", "Your transcript appears here.")}</p>
          {hint(true, true, true)}
        </>
      );
      break;
    case "idleWithSlip":
    case "historyOff": {
      const text = state.text;
      body = (
        <>
          {text.trim() !== "" && idleMeta()}
          {text.trim() !== "" ? (
            <p className="slip-text slip-text--capped" dir="auto">
              {text}
            </p>
          ) : (
            <p className="slip-empty">{t("slip.empty.transcript_here", "Your transcript appears here.")}</p>
          )}
          {bottomForText(text)}
          {receipt()}
        </>
      );
      break;
    }
    case "recording":
    case "processing": {
      const { settledText, partialText } = state;
      const recording = state.kind === "recording";
      body = (
        <>
          {recording && (
            <div className="slip-meta">
              <span>{modeLabel(props.mode)}</span>
              {", "}
              <span>{props.inputLanguage === "auto" ? t("slip.language.auto", "Auto") : (languageEnglishNames[props.inputLanguage as InputLanguageCode] ?? props.inputLanguage)}</span>
              {translateTarget}
            </div>
          )}
          <p className="slip-text slip-live" dir="auto" aria-live="polite">
            {settledText}
            {settledText !== "" && partialText !== "" ? " " : ""}
            {partialText !== "" && <span className="slip-live__partial">{partialText}</span>}
            {recording && <span className="slip-live__caret" aria-hidden="true" />}
          </p>
          {recording && (
            <div className="slip-hint__row">
              <span>{t("slip.hint.press", "Press")}</span> <KeyCap hotkey={props.hotkey} /> <span>{t("slip.hint.again_to_stop", "again to stop")}</span>
              <button type="button" className="btn btn--primary slip-stop" onClick={props.onStartDictating}>
                {t("slip.action.stop", "Stop")}
              </button>
            </div>
          )}
        </>
      );
      break;
    }
    case "error": {
      const p = applySlipWording(presentSlipError(state.error), lookup);
      body = (
        <>
          <h2 className="slip-error__title">
            <NotAllowedIcon className="slip-error__icon" /> {p.title}
          </h2>
          <p className="slip-error__body">{p.body}</p>
          {state.error.variant === "microphone" && (
            <ol className="slip-error__steps">
              {microphoneHelp(detectDesktopPlatform(userAgent())).steps.map((step) => (
                <li key={step}>{step}</li>
              ))}
            </ol>
          )}
          <div className="slip-actions">
            <button type="button" className="btn btn--primary" onClick={props.onRetry}>
              {p.actionLabel}
            </button>
          </div>
          {hint(false, !state.error.canRetry, false)}
        </>
      );
      break;
    }
    case "offline": {
      const p = offlinePresentation();
      body = (
        <>
          <h2 className="slip-error__title">{p.title}</h2>
          <p className="slip-error__body">{p.body}</p>
          <div className="slip-actions">
            <button type="button" className="btn btn--primary" onClick={props.onRetry}>
              Check again
            </button>
          </div>
          <p className="status slip-status">{t("slip.offline.unavailable", "Dictation is unavailable while Murvo is offline. Reconnect, then try again.")}</p>
        </>
      );
      break;
    }
  }

  function renderPending() {
    return (
      <div className="slip-auth" role="status" aria-live="polite">
        <h2 className="slip-auth__title">{t("slip.auth.confirm_pc", "Confirm this PC")}</h2>
        <p>
          {t("slip.auth.confirm_email_prefix", "We emailed a link to")} <strong>{props.pendingVerificationEmail}</strong>
          {". "}
          {t("slip.auth.confirm_email_suffix", "Open it on this PC and dictation turns on here — this screen updates on its own.")}
        </p>
        <div className="slip-actions">
          <button type="button" className="btn btn--primary" disabled={props.authBusy} onClick={props.onCheckVerification}>
            {props.authBusy ? t("slip.auth.checking", "Checking…") : t("slip.auth.check_again", "Check again")}
          </button>
          <button type="button" className="btn btn--quiet" disabled={props.authBusy} onClick={props.onCancelVerification}>
            {t("slip.auth.use_different_email", "Use a different email")}
          </button>
        </div>
        {props.authMessage && <p className="status slip-status">{props.authMessage}</p>}
      </div>
    );
  }

  function renderSignIn() {
    const submit = (event: FormEvent) => {
      event.preventDefault();
      props.onSignIn();
    };
    return (
      <form className="slip-auth" onSubmit={submit}>
        <h2 className="slip-auth__title">{t("slip.auth.sign_in_to_dictate", "Sign in to dictate")}</h2>
        <p className="slip-auth__lead">
          {t("slip.auth.one_email_link", "One email link, once. After that")} <KeyCap hotkey={props.hotkey} />{" "}
          {t("slip.auth.hotkey_works", "works in every app on this PC.")}
        </p>
        <label className="field-group">
          <span className="field-label">{t("slip.auth.email", "Email")}</span>
          <input
            type="email"
            required
            autoComplete="email"
            value={props.email}
            placeholder={t("slip.auth.email_placeholder", "you@example.com")}
            onChange={(e) => props.onEmailChange(e.target.value)}
          />
        </label>
        <details className="slip-auth__details">
          <summary>{t("slip.auth.details_summary", "Name this PC, or add an invite code")}</summary>
          <label className="field-group">
            <span className="field-label">{t("slip.auth.device_name", "Device name")}</span>
            <input
              type="text"
              value={props.deviceName}
              placeholder={t("slip.auth.device_placeholder", "Murvo desktop")}
              onChange={(e) => props.onDeviceNameChange(e.target.value)}
            />
            <span className="field-hint">{t("slip.auth.device_help", "Shown in your device list, so two PCs are tellable apart.")}</span>
          </label>
          <label className="field-group">
            <span className="field-label">{t("slip.auth.invite_code", "Beta invite code")}</span>
            <input
              type="password"
              autoComplete="off"
              value={props.betaInviteCode}
              placeholder={t("slip.auth.invite_placeholder", "optional — gated beta backends only")}
              onChange={(e) => props.onBetaInviteCodeChange(e.target.value)}
            />
            <span className="field-hint">{t("slip.auth.invite_help", "Sent only with registration; never persisted on disk.")}</span>
          </label>
        </details>
        <button type="submit" className="btn btn--primary btn--full" disabled={props.authBusy}>
          {t("slip.auth.send_link", "Send me the link")}
        </button>
        {props.authMessage && (
          <p className="status slip-status" role="status">
            {props.authMessage}
          </p>
        )}
        <p className="slip-auth__why">
          <strong>{t("slip.auth.why_account", "Why an account?")}</strong>{" "}
          {t("slip.auth.account_reason", "It carries your minutes and settings between your PCs. Your audio is never stored, signed in or not.")}
        </p>
      </form>
    );
  }

  function renderFirstRun() {
    return (
      <>
        <ol className="slip-onboarding">
          <li>
            <span className="slip-onboarding__num">1</span>
            <span>
              {t("slip.hint.press", "Press")} <KeyCap hotkey={props.hotkey} /> {t("slip.onboarding.in", "in")}{" "}
              <strong>{t("slip.onboarding.any_app", "any app")}</strong> {t("slip.onboarding.app_examples", "— Word, Slack, your browser.")}
            </span>
          </li>
          <li>
            <span className="slip-onboarding__num">2</span>
            <span>
              {t("slip.onboarding.speak_normally", "Speak normally.")} <strong>{t("slip.onboarding.mix_languages", "Mix Hebrew, Russian and English")}</strong>{" "}
              {t("slip.onboarding.in_one_sentence", "in one sentence.")}
            </span>
          </li>
          <li>
            <span className="slip-onboarding__num">3</span>
            <span>
              {t("slip.onboarding.text_lands", "Your text lands")} <strong>{t("slip.onboarding.where_typing", "where you were typing")}</strong>
              {". "}
              {t("slip.onboarding.copy_appears", "A copy appears here.")}
            </span>
          </li>
        </ol>
        <fieldset className="slip-onboarding__languages">
          <legend>{t("slip.onboarding.language_question", "Which language do you speak most?")}</legend>
          <p className="field-hint">
            {t("slip.onboarding.language_help", "Naming it makes Murvo noticeably more accurate. Keep Auto-detect if you switch languages mid-sentence.")}
          </p>
          <div className="slip-onboarding__choices">
            {spokenLanguagePickerOrder.map((code) => (
              <button
                key={code}
                type="button"
                className="chip"
                aria-pressed={props.inputLanguage === code}
                lang={code === "auto" ? undefined : code}
                onClick={() => props.onLanguageChange(code)}
              >
                {languageOwnNames[code]}
              </button>
            ))}
          </div>
        </fieldset>
        <div className="slip-onboarding__footer">
          <span className="muted">{t("slip.privacy.audio_never_stored", "Your audio is never stored.")}</span>
          <button type="button" className="btn btn--quiet" onClick={props.onDismissFirstRun}>
            {t("slip.action.got_it", "Got it")}
          </button>
        </div>
        {hint(false, true, true)}
      </>
    );
  }

  const label =
    kind === "signedOut"
      ? t("slip.aria.sign_in", "Sign in")
      : kind === "firstRun"
        ? t("slip.aria.how_it_works", "How Murvo works")
        : t("slip.aria.current_dictation", "Current dictation");
  const idleStyle = kind === "idleEmpty" || (kind === "historyOff" && state.text.trim() === "");

  const earlierHidden = kind === "signedOut" || kind === "firstRun" || busyDictating;
  const showEarlier = !earlierHidden && (!props.historyEnabled || props.historyItems.length > 0);
  const grow = GROWING.has(kind) || !showEarlier;

  return (
    <div className={`slip-view${grow ? " slip-view--grow" : ""}`} data-slip-state={kind}>
      <article
        className={`slip-card${kind === "error" ? " slip-card--error" : ""}${idleStyle ? " slip-card--idle" : ""}`}
        aria-label={label}
        role={kind === "error" ? "alert" : undefined}
      >
        {body}
      </article>
      {showEarlier && (
        <section className="slip-earlier" aria-label={t("slip.earlier.aria", "Earlier dictations")}>
          <div className="slip-earlier__head">
            <h2 className="slip-earlier__title">{t("slip.earlier.title", "Earlier")}</h2>
            {props.historyEnabled && (
              <button type="button" className="btn btn--small btn--quiet" onClick={props.onOpenHistory}>
                {t("slip.earlier.open_history", "Open History")}
              </button>
            )}
          </div>
          {props.historyEnabled ? (
            <ul className="slip-earlier__list">
              {withKeys(props.historyItems.slice(0, 3)).map(([item, key]) => (
                <li key={key}>
                  <button type="button" className="slip-earlier__item" onClick={() => props.onUseHistoryItem(item)}>
                    <span className="slip-earlier__text" lang={item.language && item.language !== "auto" ? item.language : undefined} dir="auto">
                      {item.text}
                    </span>
                    <span className="slip-earlier__meta">
                      {relativeTime(item.createdAt, now, lookup, false) ?? "—"}, {modeLabel(item.mode)}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            <div className="slip-history-off">
              <ShieldIcon className="slip-history-off__icon" />
              <p>
                <strong>{t("slip.history.off_title", "History is off.")}</strong> {t("slip.history.off_body", "Dictations stay on this PC for this session only.")}
              </p>
              <button type="button" className="btn btn--small btn--quiet" onClick={props.onOpenHistorySettings}>
                {t("slip.history.turn_on", "Turn on History")}
              </button>
            </div>
          )}
        </section>
      )}
      {kind !== "signedOut" && (
        <footer className="slip-footer">
          <div
            role="group"
            className="slip-modes"
            aria-label={busyDictating ? t("slip.aria.mode_locked", "Dictation mode (locked while dictating)") : t("slip.aria.mode", "Dictation mode")}
          >
            {modeLabels.map(([value, text]) => (
              <button
                key={value}
                type="button"
                className="chip"
                aria-pressed={props.mode === value}
                disabled={busyDictating}
                onClick={() => props.onModeChange(value)}
              >
                {text}
              </button>
            ))}
          </div>
          {props.quotaLabel && <span className="slip-quota">{props.quotaLabel}</span>}
        </footer>
      )}
    </div>
  );
}

/** History ids are the backend's: a repeated id must not confuse React's list bookkeeping. */
function withKeys(items: SlipHistoryItem[]): Array<[SlipHistoryItem, string]> {
  const keys = uniqueKeys(items, (item) => item.id);
  return items.map((item, i) => [item, keys[i]]);
}
