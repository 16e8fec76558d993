// The privacy dialog: two optional choices, both off, and three seconds to read before accepting.
import { useEffect, useId, useRef, useState } from "react";
import { BarChartIcon, BrandMark, NotAllowedIcon } from "../components/icons";
import { useDialogEscape } from "../keyboard/useDialogEscape";
import { acceptedConsent, consentDefaultsForRegion, declinedConsent, type ConsentRecord, type Region } from "../settings/consent";
import { productLinks } from "../settings/productLinks";
import "./consent.css";

export const CONSENT_COUNTDOWN_SECONDS = 3;
export const CONSENT_TICK_MS = 1000;

export interface ConsentModalProps {
  region: Region;
  onAccept: (record: ConsentRecord) => void;
  onDecline: (record: ConsentRecord) => void;
  onDismiss: () => void;
}

export default function ConsentModal({ region, onAccept, onDecline, onDismiss }: ConsentModalProps) {
  const titleId = useId();
  const defaults = consentDefaultsForRegion(region);
  const [analytics, setAnalytics] = useState(defaults.usageAnalyticsOptedIn);
  const [crashReports, setCrashReports] = useState(defaults.crashReportsOptedIn);
  const [remaining, setRemaining] = useState(CONSENT_COUNTDOWN_SECONDS);
  const surfaceRef = useRef<HTMLDivElement>(null);
  const primaryRef = useRef<HTMLButtonElement>(null);

  useDialogEscape({ open: true, onEscape: onDismiss, initialFocusRef: surfaceRef, surfaceRef });

  useEffect(() => {
    if (remaining <= 0) {
      primaryRef.current?.focus();
      return;
    }
    const handle = setTimeout(() => setRemaining((n) => n - 1), CONSENT_TICK_MS);
    return () => clearTimeout(handle);
  }, [remaining]);

  const counting = remaining > 0;
  const primaryLabel = counting ? `Please read above (${remaining})…` : analytics || crashReports ? "Accept selected" : "Continue without sharing";

  return (
    <div className="consent-backdrop">
      <div
        ref={surfaceRef}
        className="consent-modal panel"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <button type="button" className="btn btn--quiet btn--icon btn--small consent-modal__close" aria-label="Close privacy choices" onClick={onDismiss}>
          ×
        </button>
        <div className="consent-modal__brand" aria-label="Murvo" role="img">
          <BrandMark size={20} /> <span aria-hidden="true">Murvo</span>
        </div>
        <h2 id={titleId} className="consent-modal__title">
          Help improve Murvo?
        </h2>
        <p>Two optional settings. Both are off unless you turn them on.</p>
        <div className="consent-modal__columns">
          <div>
            <h3 className="consent-modal__column-title">
              <BarChartIcon size={16} />
              What Murvo collects
            </h3>
            <ul className="consent-list consent-list--yes">
              <li>Whether you use Exact, Clean, or Translate (if analytics opted in)</li>
              <li>How often the app is opened (if analytics opted in)</li>
              <li>Stack traces on crash (if crash reports opted in)</li>
            </ul>
          </div>
          <div>
            <h3 className="consent-modal__column-title">
              <NotAllowedIcon size={16} />
              What Murvo doesn’t collect
            </h3>
            <ul className="consent-list consent-list--no">
              <li>Audio recordings</li>
              <li>Transcript text in analytics or crash reports</li>
              <li>Personally identifiable information</li>
            </ul>
          </div>
        </div>
        <label className="consent-toggle">
          <input type="checkbox" role="switch" checked={analytics} onChange={(e) => setAnalytics(e.currentTarget.checked)} />
          <span>
            <strong>Anonymous usage analytics</strong>
            <span className="field-hint">
              Records whether you use Exact, Clean, or Translate and how often Murvo is opened. It never records what you say.
            </span>
          </span>
        </label>
        <label className="consent-toggle">
          <input type="checkbox" role="switch" checked={crashReports} onChange={(e) => setCrashReports(e.currentTarget.checked)} />
          <span>
            <strong>Crash reports</strong>
            <span className="field-hint">Sends a stack trace if Murvo crashes. Includes app version and OS, no transcript content.</span>
          </span>
        </label>
        <p className="field-hint">
          You can change these later in Settings → Privacy.{" "}
          <a href={productLinks.privacyPolicy} target="_blank" rel="noopener noreferrer">
            Read full privacy policy
          </a>
        </p>
        <div className="consent-modal__actions">
          <button type="button" className="btn" onClick={() => onDecline(declinedConsent())}>
            Decline all
          </button>
          <button
            ref={primaryRef}
            type="button"
            className="btn btn--primary"
            disabled={counting}
            aria-busy={counting}
            onClick={() => onAccept(acceptedConsent({ usageAnalyticsOptedIn: analytics, crashReportsOptedIn: crashReports }))}
          >
            {primaryLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
