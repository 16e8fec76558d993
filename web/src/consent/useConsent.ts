// The main window's consent state: the stored record, the dialog's visibility and the telemetry
// start-up (a stored decision initialises telemetry at start; every new decision does so again).
import { useCallback, useEffect, useMemo, useState } from "react";
import { guessRegion, needsConsentDecision, readConsent, storeConsent, type ConsentRecord, type Region } from "../settings/consent";
import type { StorageLike } from "../runtime/storage";

export interface ConsentState {
  consent: ConsentRecord;
  region: Region;
  /** The privacy dialog is shown. */
  dialogOpen: boolean;
  /** Accept and decline both store the record they carry and initialise telemetry with it. */
  decide: (record: ConsentRecord) => void;
  dismiss: () => void;
  openPreferences: () => void;
  /** Reads the record again (after "Delete all local data"). */
  reloadConsent: () => void;
}

export function useConsent({
  storage,
  initTelemetry,
  regionGuess = guessRegion,
}: {
  storage: StorageLike | null;
  initTelemetry: (record: ConsentRecord) => unknown;
  regionGuess?: () => Region;
}): ConsentState {
  const [consent, setConsent] = useState<ConsentRecord>(() => readConsent(storage));
  const [preferencesOpen, setPreferencesOpen] = useState(false);
  const [consentDismissed, setConsentDismissed] = useState(false);
  const region = useMemo(() => regionGuess(), [regionGuess]);

  // start-up: a stored decision, even under an older policy, initialises telemetry meanwhile
  useEffect(() => {
    const stored = readConsent(storage);
    if (stored.decidedAt !== null) void initTelemetry(stored);
  }, [storage, initTelemetry]);

  const decide = useCallback(
    (record: ConsentRecord) => {
      const stored = storeConsent(storage, record);
      setConsent(stored);
      setPreferencesOpen(false);
      void initTelemetry(stored);
    },
    [storage, initTelemetry],
  );
  const dismiss = useCallback(() => {
    setPreferencesOpen(false);
    setConsentDismissed(true);
  }, []);
  const openPreferences = useCallback(() => setPreferencesOpen(true), []);
  const reloadConsent = useCallback(() => setConsent(readConsent(storage)), [storage]);

  return {
    consent,
    region,
    dialogOpen: preferencesOpen || (!consentDismissed && needsConsentDecision(consent)),
    decide,
    dismiss,
    openPreferences,
    reloadConsent,
  };
}
