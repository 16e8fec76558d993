import { useId, useRef, useState } from "react";
import { resetLocalData, resetStatusMessage, type LocalDataResetOptions, type LocalDataResetResult } from "../settings/localData";

export interface PrivacyActionsProps {
  onOpenPreferences: () => void;
  onAfterReset?: (result: LocalDataResetResult) => void;
  resetOptions: LocalDataResetOptions;
  confirmRequested: boolean;
  setConfirmRequested: (requested: boolean) => void;
  statusMessage: string;
  setStatusMessage: (message: string) => void;
}

/** "Privacy & data": privacy preferences and the wipe of all local Murvo data. */
export function PrivacyActions({
  onOpenPreferences,
  onAfterReset,
  resetOptions,
  confirmRequested,
  setConfirmRequested,
  statusMessage,
  setStatusMessage,
}: PrivacyActionsProps) {
  const headingId = useId();
  // one wipe at a time: a second press while the first runs would count and report twice
  const running = useRef(false);
  const [wiping, setWiping] = useState(false);

  const wipe = async () => {
    if (running.current) return;
    running.current = true;
    setWiping(true);
    let result: LocalDataResetResult;
    try {
      result = await resetLocalData(resetOptions);
    } finally {
      running.current = false;
      setWiping(false);
    }
    setConfirmRequested(false);
    const message = resetStatusMessage(result);
    if (result.errors.length > 0) console.error("local-data reset errors", result.errors);
    setStatusMessage(message);
    onAfterReset?.(result);
  };

  return (
    <section className="privacy-actions" aria-label="Privacy and data controls">
      <h3 id={headingId} className="privacy-actions__heading">
        Privacy &amp; data
      </h3>
      <p className="privacy-actions__text">
        History and Settings data lives on this device. Change your privacy choices here, or remove all local Murvo data.
      </p>
      <div className="privacy-actions__row">
        <button type="button" className="btn" onClick={onOpenPreferences}>
          Privacy preferences
        </button>
        {!confirmRequested && (
          <button
            type="button"
            className="btn btn--danger"
            onClick={() => {
              setConfirmRequested(true);
              setStatusMessage("");
            }}
          >
            Delete all local data
          </button>
        )}
      </div>
      {confirmRequested && (
        <div className="danger-zone" role="alertdialog" aria-label="Confirm local data deletion">
          <span className="danger-zone__icon" aria-hidden="true">
            ⚠
          </span>
          <div className="danger-zone__body">
            <strong>This will wipe all local Murvo data.</strong>
            <p className="danger-zone__text">
              History · Settings · consent · device session keychain entry. This cannot be undone — the cloud-side
              account, if any, is unaffected.
            </p>
            <div className="danger-zone__actions">
              <button
                type="button"
                className="btn btn--small"
                onClick={() => {
                  setConfirmRequested(false);
                  setStatusMessage("");
                }}
              >
                Cancel
              </button>
              <button
                type="button"
                className="btn btn--primary btn--small btn--danger"
                disabled={wiping}
                aria-busy={wiping}
                onClick={() => void wipe()}
              >
                Yes, wipe my data
              </button>
            </div>
          </div>
        </div>
      )}
      {statusMessage !== "" && (
        <p className="status privacy-actions__status" role="status" aria-live="polite">
          {statusMessage}
        </p>
      )}
    </section>
  );
}
