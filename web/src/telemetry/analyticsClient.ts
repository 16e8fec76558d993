// Crash reports and usage analytics, only after consent and only when the build configures them.
// The rest of the page reaches telemetry through activeTelemetry(), which does nothing until then.
import { setCrashReporter } from "./crashReports";
import type { ConsentRecord } from "../settings/consent";
import { buildTelemetryConfig, type TelemetryConfig } from "./config";
import { isShellRuntime, invoke as shellInvoke } from "../shell/bridge";
import { pageCrashContext } from "./crashContext";
import type { AnalyticsSdk, CrashContext, CrashReportSdk, Tags } from "./sdk";

export interface TelemetryEvent {
  name: string;
  properties?: Record<string, unknown>;
}

export interface TelemetryClient {
  enabled: boolean;
  track(event: TelemetryEvent): void;
  addBreadcrumb(category: string, message: string, data?: Record<string, unknown>): void;
  captureException(error: unknown, tags?: Tags): void;
}

export const disabledTelemetry: TelemetryClient = Object.freeze({
  enabled: false,
  track: () => {},
  addBreadcrumb: () => {},
  captureException: () => {},
});

export interface TelemetryDeps {
  config: TelemetryConfig;
  loadCrashReportSdk: () => Promise<CrashReportSdk>;
  loadAnalyticsSdk: () => Promise<AnalyticsSdk>;
  /** The version and system a crash report carries, asked when crash reports start. */
  crashContext?: () => Promise<CrashContext>;
  warn: (message: string, error?: unknown) => void;
  /** Where the page's crash reports go once the client changes. */
  onActiveClient?: (client: TelemetryClient) => void;
}

export interface Telemetry {
  initTelemetry(record: ConsentRecord): Promise<TelemetryClient>;
  activeTelemetry(): TelemetryClient;
}

const wantsCrashReports = (record: ConsentRecord | null, config: TelemetryConfig) =>
  record !== null && record.crashReportsOptedIn && config.crashReportDsn.trim() !== "";
const wantsAnalytics = (record: ConsentRecord | null, config: TelemetryConfig) =>
  record !== null && record.usageAnalyticsOptedIn && config.analyticsProjectKey.trim() !== "";

export function createTelemetry(deps: TelemetryDeps): Telemetry {
  const { config, warn } = deps;
  let active: TelemetryClient = disabledTelemetry;
  let load: Promise<TelemetryClient> | null = null;
  // the latest decision wins: a running load applies it when it ends, and a client forwards
  // nothing the latest decision has withdrawn, even before that
  let latest: ConsentRecord | null = null;
  let crash: { sdk: CrashReportSdk; on: boolean } | null = null;
  let analytics: { sdk: AnalyticsSdk; initialised: boolean; on: boolean } | null = null;

  const crashContext = async (): Promise<CrashContext> => {
    try {
      return (await deps.crashContext?.()) ?? { release: null, os: null };
    } catch {
      return { release: null, os: null };
    }
  };

  const guarded = (label: string, run: () => void) => {
    try {
      run();
    } catch (error) {
      warn(`[analytics] ${label} failed`, error);
    }
  };

  async function applyCrashReports(want: boolean) {
    if (want && !crash?.on) {
      try {
        const sdk = crash?.sdk ?? (await deps.loadCrashReportSdk());
        sdk.init(config.crashReportDsn.trim(), await crashContext());
        crash = { sdk, on: true };
      } catch (error) {
        warn("[analytics] Sentry init failed", error);
      }
    } else if (!want && crash?.on) {
      crash.on = false;
      try {
        await crash.sdk.close();
      } catch (error) {
        warn("[analytics] Sentry shutdown failed", error);
      }
    }
  }

  async function applyAnalytics(want: boolean) {
    if (want && !analytics?.on) {
      try {
        const sdk = analytics?.sdk ?? (await deps.loadAnalyticsSdk());
        if (analytics?.initialised) sdk.optIn();
        else sdk.init(config.analyticsProjectKey.trim(), config.analyticsHost.trim());
        analytics = { sdk, initialised: true, on: true };
      } catch (error) {
        warn("[analytics] PostHog init failed", error);
      }
    } else if (!want && analytics?.on) {
      analytics.on = false;
      guarded("PostHog shutdown", () => analytics?.sdk.optOut());
    }
  }

  function clientFor(): TelemetryClient {
    if (!crash?.on && !analytics?.on) return disabledTelemetry;
    const crashOpen = () => (crash?.on && wantsCrashReports(latest, config) ? crash.sdk : null);
    const analyticsOpen = () => (analytics?.on && wantsAnalytics(latest, config) ? analytics.sdk : null);
    return {
      enabled: true,
      track: (event) => guarded("track", () => analyticsOpen()?.capture(event.name, event.properties ?? {})),
      addBreadcrumb: (category, message, data) => guarded("addBreadcrumb", () => crashOpen()?.addBreadcrumb(category, message, data ?? {})),
      captureException: (error, tags) => guarded("captureException", () => crashOpen()?.captureException(error, tags)),
    };
  }

  function initTelemetry(record: ConsentRecord): Promise<TelemetryClient> {
    latest = record;
    if (load) return load;
    load = (async () => {
      try {
        let applied: ConsentRecord | null;
        do {
          applied = latest;
          await applyCrashReports(wantsCrashReports(applied, config));
          await applyAnalytics(wantsAnalytics(applied, config));
        } while (applied !== latest);
        active = clientFor();
        deps.onActiveClient?.(active);
        return active;
      } finally {
        load = null;
      }
    })();
    return load;
  }

  return { initTelemetry, activeTelemetry: () => active };
}

const pageTelemetry = createTelemetry({
  config: buildTelemetryConfig,
  loadCrashReportSdk: async () => (await import("./sentrySdk")).createCrashReportSdk(),
  loadAnalyticsSdk: async () => (await import("./posthogSdk")).createAnalyticsSdk(),
  crashContext: () => pageCrashContext(isShellRuntime() ? shellInvoke : null, typeof navigator === "undefined" ? "" : navigator.userAgent),
  warn: (message, error) => console.warn(message, error),
  onActiveClient: (client) => setCrashReporter(client.enabled ? (error, tags) => client.captureException(error, tags) : null),
});

export const initTelemetry = pageTelemetry.initTelemetry;
export const activeTelemetry = pageTelemetry.activeTelemetry;

/** A keychain save or load failed: a breadcrumb and an exception, never failing the caller. */
export function reportKeychainFailure(kind: "save" | "load", telemetry: () => TelemetryClient = activeTelemetry): void {
  try {
    const client = telemetry();
    client.addBreadcrumb("auth", `keychain_session_${kind}_failed`);
    client.captureException(new Error(`secure session token ${kind} failed`), { source: `sessionTokenStorage.${kind}` });
  } catch {
    // telemetry never fails its caller
  }
}
