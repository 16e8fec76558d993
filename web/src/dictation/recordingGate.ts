// Whether a dictation may start: a session, a backend URL, a ready backend and a verified token.

import type { BackendReadiness } from "../backend/readiness";

export type { BackendReadiness };

export interface RecordingGateInput {
  hasSession: boolean;
  backendUrl: string;
  backendReady: BackendReadiness;
  sessionToken?: string;
  verifiedSessionToken?: string;
}

export const gateTexts = {
  noSession: "Log in or verify this device before recording. Murvo sends audio only after a device session is active.",
  noBackendUrl: "Enter a backend URL before recording.",
  readinessFailed: "Backend readiness failed. Fix backend readiness, then run the check again before recording.",
  readinessUnknown: "Check backend readiness before recording.",
  tokenNotVerified: "Verify the current device session token before recording.",
  ready: "Voice typing is ready.",
} as const;

function tokenGiven(input: RecordingGateInput) {
  return input.sessionToken !== undefined || input.verifiedSessionToken !== undefined;
}

function tokenVerified(input: RecordingGateInput) {
  const token = (input.sessionToken ?? "").trim();
  return token !== "" && token === (input.verifiedSessionToken ?? "").trim();
}

export function canRecord(input: RecordingGateInput): boolean {
  return (
    input.hasSession &&
    input.backendUrl.trim() !== "" &&
    input.backendReady === "ready" &&
    (!tokenGiven(input) || tokenVerified(input))
  );
}

export function recordingGateStatus(input: RecordingGateInput): string {
  if (!input.hasSession) return gateTexts.noSession;
  if (input.backendUrl.trim() === "") return gateTexts.noBackendUrl;
  if (input.backendReady === "failed") return gateTexts.readinessFailed;
  if (input.backendReady !== "ready") return gateTexts.readinessUnknown;
  if (tokenGiven(input) && !tokenVerified(input)) return gateTexts.tokenNotVerified;
  return gateTexts.ready;
}

/** The gate's input from the account's session, the backend URL and the readiness verdict. */
export function accountGateInput(
  account: { sessionContext: unknown; sessionToken: string; verifiedSessionToken: string },
  backendUrl: string,
  backendReady: BackendReadiness,
): RecordingGateInput {
  return {
    hasSession: account.sessionContext !== null,
    backendUrl,
    backendReady,
    sessionToken: account.sessionToken,
    verifiedSessionToken: account.verifiedSessionToken,
  };
}

/** The controller's `getBlockedStatus`: nothing while the gate is open, its text otherwise. */
export function blockedStatus(input: RecordingGateInput): string | undefined {
  return canRecord(input) ? undefined : recordingGateStatus(input);
}
