// The dictation card: one state at a time, then the Earlier list and the footer.
import type { FormEvent } from "react";
import { assertNever } from "../components/assertNever";
import { uniqueKeys } from "../components/listKeys";
import { NotAllowedIcon, ShieldIcon } from "../components/icons";
import { shownHotkey } from "../hotkeys/accelerator";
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
  type SlipError,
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
const userAgent = () => (typeof navigator !== "undefined" ? navigator.userAgent : "");

function KeyCap({ hotkey }: { hotkey: string }) {
  return <kbd className="kbd">{shownHotkey(hotkey)}</kbd>;
}

/** The hotkey hint under a state, with its start button and the slip's one-line messages. */
function SlipHint({ p, pinned, showStart, primary }: { p: SlipCardProps; pinned: boolean; showStart: boolean; primary: boolean }) {
  const t = useTranslator();
  return (
    <div className={`slip-hint${pinned ? " slip-hint--pinned" : ""}`}>
      <div className="slip-hint__row">
        <span>{t("slip.hint.press", "Press")}</span> <KeyCap hotkey={p.hotkey} /> <span>{t("slip.hint.in_any_app", "in any app")}</span>
        {showStart && (
          <button type="button" className={`btn ${primary ? "btn--primary" : "btn--quiet"} slip-hint__start`} onClick={p.onStartDictating}>
            {t("slip.action.start_dictating", "Start dictating")}
          </button>
        )}
      </div>
      {p.warning && <p className="status slip-status slip-status--warning">{p.warning}</p>}
      {p.notice && (
        <p className="status slip-status" role="status">
          {p.notice}
        </p>
      )}
      {p.hotkeyRegistrationFailed && (
        <p className="status slip-status slip-status--warning">
          <KeyCap hotkey={p.hotkey} /> {t("slip.hotkey.couldnt_register", "couldn't register.")}{" "}
          <button type="button" className="btn btn--small btn--quiet" onClick={p.onChangeHotkey}>
            {t("slip.action.change_hotkey", "Change hotkey")}
          </button>
        </p>
      )}
    </div>
  );
}

function TranslateTarget({ p }: { p: SlipCardProps }) {
  return p.mode === "translate" && p.outputLanguage.trim() !== "" ? <span className="slip-meta__target"> → {p.outputLanguage.trim()}</span> : null;
}

function SignedOutSlip({ p }: { p: SlipCardProps }) {
  return p.pendingVerificationEmail !== null ? <PendingSlip p={p} /> : <SignInSlip p={p} />;
}

function PendingSlip({ p }: { p: SlipCardProps }) {
  const t = useTranslator();
  return (
    <div className="slip-auth" role="status" aria-live="polite">
      <h2 className="slip-auth__title">{t("slip.auth.confirm_pc", "Confirm this PC")}</h2>
      <p>
        {t("slip.auth.confirm_email_prefix", "We emailed a link to")} <strong>{p.pendingVerificationEmail}</strong>
        {". "}
        {t("slip.auth.confirm_email_suffix", "Open it on this PC and dictation turns on here — this screen updates on its own.")}
      </p>
      <div className="slip-actions">
        <button type="button" className="btn btn--primary" disabled={p.authBusy} onClick={p.onCheckVerification}>
          {p.authBusy ? t("slip.auth.checking", "Checking…") : t("slip.auth.check_again", "Check again")}
        </button>
        <button type="button" className="btn btn--quiet" disabled={p.authBusy} onClick={p.onCancelVerification}>
          {t("slip.auth.use_different_email", "Use a different email")}
        </button>
      </div>
      {p.authMessage && <p className="status slip-status">{p.authMessage}</p>}
    </div>
  );
}

function SignInSlip({ p }: { p: SlipCardProps }) {
  const t = useTranslator();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    p.onSignIn();
  };
  return (
    <form className="slip-auth" onSubmit={submit}>
      <h2 className="slip-auth__title">{t("slip.auth.sign_in_to_dictate", "Sign in to dictate")}</h2>
      <p className="slip-auth__lead">
        {t("slip.auth.one_email_link", "One email link, once. After that")} <KeyCap hotkey={p.hotkey} />{" "}
        {t("slip.auth.hotkey_works", "works in every app on this PC.")}
      </p>
      <label className="field-group">
        <span className="field-label">{t("slip.auth.email", "Email")}</span>
        <input
          className="text-field"
          type="email"
          required
          autoComplete="email"
          value={p.email}
          placeholder={t("slip.auth.email_placeholder", "you@example.com")}
          onChange={(e) => p.onEmailChange(e.target.value)}
        />
      </label>
      <details className="slip-auth__details">
        <summary>{t("slip.auth.details_summary", "Name this PC, or add an invite code")}</summary>
        <label className="field-group">
          <span className="field-label">{t("slip.auth.device_name", "Device name")}</span>
          <input
            className="text-field"
            type="text"
            value={p.deviceName}
            placeholder={t("slip.auth.device_placeholder", "Murvo desktop")}
            onChange={(e) => p.onDeviceNameChange(e.target.value)}
          />
          <span className="field-hint">{t("slip.auth.device_help", "Shown in your device list, so two PCs are tellable apart.")}</span>
        </label>
        <label className="field-group">
          <span className="field-label">{t("slip.auth.invite_code", "Beta invite code")}</span>
          <input
            className="text-field"
            type="password"
            autoComplete="off"
            value={p.betaInviteCode}
            placeholder={t("slip.auth.invite_placeholder", "optional — gated beta backends only")}
            onChange={(e) => p.onBetaInviteCodeChange(e.target.value)}
          />
          <span className="field-hint">{t("slip.auth.invite_help", "Sent only with registration; never persisted on disk.")}</span>
        </label>
      </details>
      <button type="submit" className="btn btn--primary btn--full" disabled={p.authBusy}>
        {t("slip.auth.send_link", "Send me the link")}
      </button>
      {p.authMessage && (
        <p className="status slip-status" role="status">
          {p.authMessage}
        </p>
      )}
      <p className="slip-auth__why">
        <strong>{t("slip.auth.why_account", "Why an account?")}</strong>{" "}
        {t("slip.auth.account_reason", "It carries your minutes and settings between your PCs. Your audio is never stored, signed in or not.")}
      </p>
    </form>
  );
}

function FirstRunSlip({ p }: { p: SlipCardProps }) {
  const t = useTranslator();
  return (
    <>
      <ol className="slip-onboarding">
        <li>
          <span className="slip-onboarding__num">1</span>
          <span>
            {t("slip.hint.press", "Press")} <KeyCap hotkey={p.hotkey} /> {t("slip.onboarding.in", "in")}{" "}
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
              aria-pressed={p.inputLanguage === code}
              lang={code === "auto" ? undefined : code}
              onClick={() => p.onLanguageChange(code)}
            >
              {languageOwnNames[code]}
            </button>
          ))}
        </div>
      </fieldset>
      <div className="slip-onboarding__footer">
        <span className="muted">{t("slip.privacy.audio_never_stored", "Your audio is never stored.")}</span>
        <button type="button" className="btn btn--quiet" onClick={p.onDismissFirstRun}>
          {t("slip.action.got_it", "Got it")}
        </button>
      </div>
      <SlipHint p={p} pinned={false} showStart primary />
    </>
  );
}

function EmptySlip({ p }: { p: SlipCardProps }) {
  const t = useTranslator();
  return (
    <>
      <p className="slip-empty">{t("slip.empty.transcript_here", "Your transcript appears here.")}</p>
      <SlipHint p={p} pinned showStart primary />
    </>
  );
}

function TranscriptSlip({ p, text, now }: { p: SlipCardProps; text: string; now: number }) {
  const t = useTranslator();
  const lookup: Lookup = (key, english) => t(key, english);
  const shown = text.trim() !== "";
  const time = relativeTime(p.lastTranscriptTime, now, lookup);
  const r = p.privacyReceipt;
  const discarded = r && r.audioRetentionPolicy === "none" && typeof r.audioInMemoryMs === "number" && Number.isFinite(r.audioInMemoryMs) ? r.audioInMemoryMs : null;
  return (
    <>
      {shown && (
        <div className="slip-meta">
          <span>{modeLabel(p.mode)}</span>
          {", "}
          <SlipLanguagePopover value={p.inputLanguage} onChange={p.onLanguageChange} onOpenSettings={p.onOpenLanguageSettings} />
          <TranslateTarget p={p} />
          {time && <span className="slip-meta__time">, {time}</span>}
        </div>
      )}
      {shown ? (
        <p className="slip-text slip-text--capped" dir="auto">
          {text}
        </p>
      ) : (
        <p className="slip-empty">{t("slip.empty.transcript_here", "Your transcript appears here.")}</p>
      )}
      {shown ? (
        <>
          <div className="slip-actions">
            <button type="button" className="btn btn--quiet" onClick={p.onCopy}>
              {t("slip.action.copy", "Copy")}
            </button>
            <button type="button" className="btn btn--primary" onClick={p.onPaste}>
              {t("slip.action.copy_to_insert", "Copy to insert")}
            </button>
          </div>
          <SlipHint p={p} pinned={false} showStart primary={false} />
        </>
      ) : (
        <SlipHint p={p} pinned showStart primary />
      )}
      {discarded !== null && (
        <p className="status slip-receipt">
          <span className="slip-receipt__lamp" aria-hidden="true" />
          Audio discarded after {discarded} ms
        </p>
      )}
    </>
  );
}

function LiveSlip({ p, state }: { p: SlipCardProps; state: Extract<SlipState, { kind: "recording" | "processing" }> }) {
  const t = useTranslator();
  const { settledText, partialText } = state;
  const recording = state.kind === "recording";
  return (
    <>
      {recording && (
        <div className="slip-meta">
          <span>{modeLabel(p.mode)}</span>
          {", "}
          <span>{p.inputLanguage === "auto" ? t("slip.language.auto", "Auto") : (languageEnglishNames[p.inputLanguage as InputLanguageCode] ?? p.inputLanguage)}</span>
          <TranslateTarget p={p} />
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
          <span>{t("slip.hint.press", "Press")}</span> <KeyCap hotkey={p.hotkey} /> <span>{t("slip.hint.again_to_stop", "again to stop")}</span>
          <button type="button" className="btn btn--primary slip-stop" onClick={p.onStartDictating}>
            {t("slip.action.stop", "Stop")}
          </button>
        </div>
      )}
    </>
  );
}

function ErrorSlip({ p, error }: { p: SlipCardProps; error: SlipError }) {
  const t = useTranslator();
  const lookup: Lookup = (key, english) => t(key, english);
  const shown = applySlipWording(presentSlipError(error), lookup);
  return (
    <>
      <h2 className="slip-error__title">
        <NotAllowedIcon className="slip-error__icon" /> {shown.title}
      </h2>
      <p className="slip-error__body">{shown.body}</p>
      {error.variant === "microphone" && (
        <ol className="slip-error__steps">
          {microphoneHelp(detectDesktopPlatform(userAgent())).steps.map((step) => (
            <li key={step}>{step}</li>
          ))}
        </ol>
      )}
      <div className="slip-actions">
        <button type="button" className="btn btn--primary" onClick={p.onRetry}>
          {shown.actionLabel}
        </button>
      </div>
      <SlipHint p={p} pinned={false} showStart={!error.canRetry} primary={false} />
    </>
  );
}

function OfflineSlip({ p }: { p: SlipCardProps }) {
  const t = useTranslator();
  const shown = offlinePresentation();
  return (
    <>
      <h2 className="slip-error__title">{shown.title}</h2>
      <p className="slip-error__body">{shown.body}</p>
      <div className="slip-actions">
        <button type="button" className="btn btn--primary" onClick={p.onRetry}>
          Check again
        </button>
      </div>
      <p className="status slip-status">{t("slip.offline.unavailable", "Dictation is unavailable while Murvo is offline. Reconnect, then try again.")}</p>
    </>
  );
}

/** One component per state; a state added to SlipState without one here does not compile. */
function SlipBody({ p, now }: { p: SlipCardProps; now: number }) {
  const { state } = p;
  switch (state.kind) {
    case "signedOut":
      return <SignedOutSlip p={p} />;
    case "firstRun":
      return <FirstRunSlip p={p} />;
    case "idleEmpty":
      return <EmptySlip p={p} />;
    case "idleWithSlip":
    case "historyOff":
      return <TranscriptSlip p={p} text={state.text} now={now} />;
    case "recording":
    case "processing":
      return <LiveSlip p={p} state={state} />;
    case "error":
      return <ErrorSlip p={p} error={state.error} />;
    case "offline":
      return <OfflineSlip p={p} />;
    default:
      return assertNever(state);
  }
}

export function SlipCard(props: SlipCardProps) {
  const t = useTranslator();
  const lookup: Lookup = (key, english) => t(key, english);
  const now = (props.now ?? Date.now)();
  const { state } = props;
  const kind = state.kind;
  const busyDictating = kind === "recording" || kind === "processing";
  const body = <SlipBody p={props} now={now} />;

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
            <ul className="slip-earlier__list plain-list">
              {withKeys(props.historyItems.slice(0, 3)).map(([item, key]) => (
                <li key={key}>
                  <button type="button" className="slip-earlier__item row-button" onClick={() => props.onUseHistoryItem(item)}>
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
