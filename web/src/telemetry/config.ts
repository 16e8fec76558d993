// Telemetry build settings. All empty by default: then no SDK is loaded and nothing leaves the PC.
export interface TelemetryConfig {
  crashReportDsn: string;
  analyticsProjectKey: string;
  /** The analytics ingest endpoint; the vendor's default when empty. */
  analyticsHost: string;
}

const env = (name: string): string => {
  const value = (import.meta.env as Record<string, unknown> | undefined)?.[name];
  return typeof value === "string" ? value : "";
};

export const buildTelemetryConfig: TelemetryConfig = {
  crashReportDsn: env("VITE_MURVO_CRASH_REPORT_DSN"),
  analyticsProjectKey: env("VITE_MURVO_ANALYTICS_PROJECT_KEY"),
  analyticsHost: env("VITE_MURVO_ANALYTICS_HOST"),
};
