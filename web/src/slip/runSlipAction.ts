// The slip's remedy button (also "Check again" of the offline slip).
import { AUDIO_GONE_REASON, type SlipError, type SlipKind } from "./slipModel";

export interface SlipActionDeps {
  slipKind: SlipKind;
  slipError: SlipError | null;
  setSlipError(error: SlipError | null): void;
  setRetrying(retrying: boolean): void;
  checkReadiness(): void | Promise<void>;
  startDictation(): void | Promise<void>;
  /** Resubmits the last capture; resolves whether it succeeded. */
  retryLastCapture(): Promise<boolean>;
  canRetryLastCapture(): boolean;
  retryMicrophoneAccess(): void | Promise<void>;
  runRetryAction: (() => void | Promise<void>) | null;
  openSettings(): void;
}

export async function runSlipAction(d: SlipActionDeps): Promise<void> {
  if (d.slipKind === "offline") {
    await d.checkReadiness();
    return;
  }
  const error = d.slipError;
  if (!error) return;
  switch (error.variant) {
    case "transcription":
      d.setSlipError(null);
      if (!error.canRetry) {
        await d.startDictation();
        return;
      }
      d.setRetrying(true);
      try {
        const ok = await d.retryLastCapture().catch(() => false);
        if (!ok && !d.canRetryLastCapture()) d.setSlipError({ variant: "transcription", reason: AUDIO_GONE_REASON, canRetry: false });
      } finally {
        d.setRetrying(false);
      }
      return;
    case "microphone":
      await d.retryMicrophoneAccess();
      return;
    case "clipboard":
      d.setSlipError(null);
      if (d.runRetryAction) await d.runRetryAction();
      return;
    default:
      d.openSettings();
  }
}
