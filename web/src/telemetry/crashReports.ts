// Where crash reports go. The telemetry client installs its reporter once the user has consented;
// until then reports are dropped.
/** Hands one error, with its tags, to the crash reports. */
export type CaptureException = (error: unknown, tags: Record<string, string>) => void;

let reporter: CaptureException | null = null;

export function setCrashReporter(next: CaptureException | null): void {
  reporter = next;
}

export const captureException: CaptureException = (error, tags) => {
  try {
    reporter?.(error, tags);
  } catch {
    // a failing reporter must not take the page down
  }
};
