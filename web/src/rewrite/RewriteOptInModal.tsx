// The consent that must be given before either rewrite tool can be switched on.
import { useRef, useState } from "react";
import { useDialogEscape } from "../keyboard/useDialogEscape";
import "./rewrite.css";

export type OptInCancel = "declined" | "escape";

export interface RewriteOptInModalProps {
  open: boolean;
  onAccepted: () => void;
  /** "declined" (× or a click outside) withdraws the opt-in; "escape" stores nothing. */
  onCancelled: (how: OptInCancel) => void;
}

export function RewriteOptInModal({ open, onAccepted, onCancelled }: RewriteOptInModalProps) {
  const [details, setDetails] = useState(false);
  const primaryRef = useRef<HTMLButtonElement>(null);
  const surfaceRef = useRef<HTMLDivElement>(null);
  useDialogEscape({ open, onEscape: () => onCancelled("escape"), initialFocusRef: primaryRef, surfaceRef });
  if (!open) return null;
  return (
    <div
      className="rewrite-optin__scrim"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onCancelled("declined");
      }}
    >
      <div className="rewrite-optin" role="dialog" aria-modal="true" aria-labelledby="rewrite-optin-title" ref={surfaceRef}>
        <button type="button" className="btn btn--quiet btn--icon rewrite-optin__close" aria-label="Close rewrite tools" onClick={() => onCancelled("declined")}>
          ×
        </button>
        <h2 id="rewrite-optin-title" className="rewrite-optin__title">
          Turn on rewrite tools?
        </h2>
        <p>
          Normally Murvo only turns your speech into text. Rewrite tools also send that transcript to a second AI service to rewrite it as an
          email, summary, message, or another format you choose. One more service sees your words. Rewrite tools are off until you turn them
          on, and you can turn them off anytime in Settings → Privacy &amp; History. The same applies to selecting text in another app and
          rewriting it with a hotkey.
        </p>
        <button type="button" className="btn btn--quiet" aria-expanded={details} onClick={() => setDetails(!details)}>
          {details ? "Hide details" : "Privacy details"}
        </button>
        {details && (
          <p className="muted">
            Rewrites use an external AI service selected for availability. Under the service terms, your content is not retained, and Murvo
            never logs the text of your dictations or rewrites.
          </p>
        )}
        <button type="button" className="btn btn--primary" ref={primaryRef} onClick={onAccepted}>
          Turn on rewrite tools
        </button>
      </div>
    </div>
  );
}
