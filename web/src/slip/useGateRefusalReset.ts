// A slip that says the recording gate refused ("blocked", "backend not ready") lasts only as long
// as its cause: once the gate opens it goes, so the user is not told to fix what is already fixed.
import { useEffect } from "react";
import type { SlipError } from "./slipModel";

const gateRefusalVariants: ReadonlySet<string> = new Set(["blocked", "backend-not-ready"]);

export const isGateRefusal = (error: SlipError | null): boolean => error !== null && gateRefusalVariants.has(error.variant);

export function useGateRefusalReset(gateOpen: boolean, slipError: SlipError | null, setSlipError: (error: SlipError | null) => void): void {
  useEffect(() => {
    if (gateOpen && isGateRefusal(slipError)) setSlipError(null);
  }, [gateOpen, slipError, setSlipError]);
}
