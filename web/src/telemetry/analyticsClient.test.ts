import { describe, expect, it, vi } from "vitest";
import { acceptedConsent, declinedConsent, type ConsentRecord } from "../settings/consent";
import { createTelemetry, disabledTelemetry, reportKeychainFailure, type TelemetryClient } from "./analyticsClient";
import type { TelemetryConfig } from "./config";
import type { AnalyticsSdk, CrashReportSdk } from "./sdk";

const configured: TelemetryConfig = { crashReportDsn: "https://k@crash.example/1", analyticsProjectKey: "phc_key", analyticsHost: "https://ingest.example" };
const empty: TelemetryConfig = { crashReportDsn: " ", analyticsProjectKey: "", analyticsHost: "" };
const both = acceptedConsent({ usageAnalyticsOptedIn: true, crashReportsOptedIn: true });
const crashOnly = acceptedConsent({ usageAnalyticsOptedIn: false, crashReportsOptedIn: true });

function fakes() {
  const crash: CrashReportSdk = { init: vi.fn(), addBreadcrumb: vi.fn(), captureException: vi.fn(), close: vi.fn(async () => true) };
  const analytics: AnalyticsSdk = { init: vi.fn(), capture: vi.fn(), optOut: vi.fn(), optIn: vi.fn() };
  return { crash, analytics };
}

/** Loaders that resolve only when the test lets them. */
function gatedLoaders(sdks: ReturnType<typeof fakes>) {
  const gates: Array<() => void> = [];
  const gated = <T,>(value: T) => vi.fn(() => new Promise<T>((resolve) => gates.push(() => resolve(value))));
  return { loadCrashReportSdk: gated(sdks.crash), loadAnalyticsSdk: gated(sdks.analytics), release: () => gates.splice(0).forEach((open) => open()) };
}

function setup(config: TelemetryConfig) {
  const sdks = fakes();
  const loaders = gatedLoaders(sdks);
  const active: TelemetryClient[] = [];
  const warn = vi.fn();
  const crashContext = async () => ({ release: "0.5.1-beta", os: { name: "Linux" } });
  const telemetry = createTelemetry({ config, ...loaders, crashContext, warn, onActiveClient: (c) => active.push(c) });
  // each load awaits its loaders one after the other: open the gates until the load settles
  const settle = async <T,>(p: Promise<T>) => {
    let done = false;
    void p.then(() => (done = true));
    for (let i = 0; i < 20 && !done; i++) {
      loaders.release();
      await Promise.resolve();
      await new Promise((r) => setTimeout(r, 0));
    }
    return p;
  };
  return { sdks, loaders, telemetry, active, warn, settle };
}

describe("telemetry", () => {
  it.each<[string, ConsentRecord]>([
    ["both chosen", both],
    ["declined", declinedConsent()],
  ])("a build without keys loads nothing (%s)", async (_name, record) => {
    const { telemetry, loaders, settle } = setup(empty);
    const client = await settle(telemetry.initTelemetry(record));
    expect(client).toBe(disabledTelemetry);
    expect(loaders.loadCrashReportSdk).not.toHaveBeenCalled();
    expect(loaders.loadAnalyticsSdk).not.toHaveBeenCalled();
    expect(telemetry.activeTelemetry().enabled).toBe(false);
  });

  it("crash reports alone load only the crash-report SDK and tag what they send", async () => {
    const { telemetry, loaders, sdks, settle } = setup(configured);
    const client = await settle(telemetry.initTelemetry(crashOnly));
    expect(loaders.loadAnalyticsSdk).not.toHaveBeenCalled();
    expect(sdks.crash.init).toHaveBeenCalledWith("https://k@crash.example/1", { release: "0.5.1-beta", os: { name: "Linux" } });
    expect(client.enabled).toBe(true);
    const error = new Error("boom");
    telemetry.activeTelemetry().captureException(error, { source: "window.error" });
    telemetry.activeTelemetry().track({ name: "opened" });
    expect(sdks.crash.captureException).toHaveBeenCalledWith(error, { source: "window.error" });
    expect(sdks.analytics.capture).not.toHaveBeenCalled();
  });

  it("a withdrawal during the load wins: nothing is forwarded and the SDKs are shut down", async () => {
    const { telemetry, sdks, active, settle } = setup(configured);
    const first = telemetry.initTelemetry(both);
    const second = telemetry.initTelemetry(declinedConsent());
    expect(second).toBe(first);
    const client = await settle(first);
    expect(client.enabled).toBe(false);
    expect(telemetry.activeTelemetry()).toBe(disabledTelemetry);
    expect(sdks.crash.close).toHaveBeenCalled();
    expect(sdks.analytics.optOut).toHaveBeenCalled();
    expect(active.at(-1)?.enabled).toBe(false);
  });

  it("an enabled client stops forwarding at once when consent is withdrawn, and opts in again later", async () => {
    const { telemetry, sdks, settle } = setup(configured);
    const enabled = await settle(telemetry.initTelemetry(both));
    const withdrawal = telemetry.initTelemetry(declinedConsent());
    enabled.captureException(new Error("late"));
    enabled.track({ name: "late" });
    expect(sdks.crash.captureException).not.toHaveBeenCalled();
    expect(sdks.analytics.capture).not.toHaveBeenCalled();
    await settle(withdrawal);
    const again = await settle(telemetry.initTelemetry(both));
    expect(again.enabled).toBe(true);
    expect(sdks.analytics.init).toHaveBeenCalledTimes(1);
    expect(sdks.analytics.optIn).toHaveBeenCalledTimes(1);
    expect(sdks.crash.init).toHaveBeenCalledTimes(2);
  });

  it("an SDK that fails to start only warns, and a failing call never reaches the caller", async () => {
    const { telemetry, sdks, warn, settle } = setup(configured);
    vi.mocked(sdks.analytics.init).mockImplementation(() => {
      throw new Error("blocked");
    });
    vi.mocked(sdks.crash.captureException).mockImplementation(() => {
      throw new Error("quota");
    });
    const client = await settle(telemetry.initTelemetry(both));
    expect(warn).toHaveBeenCalledWith("[analytics] PostHog init failed", expect.any(Error));
    expect(() => client.captureException(new Error("x"))).not.toThrow();
    expect(warn).toHaveBeenCalledWith("[analytics] captureException failed", expect.any(Error));
  });

  it("a keychain failure leaves a breadcrumb and an exception", () => {
    const client = { enabled: true, track: vi.fn(), addBreadcrumb: vi.fn(), captureException: vi.fn() };
    reportKeychainFailure("save", () => client);
    expect(client.addBreadcrumb).toHaveBeenCalledWith("auth", "keychain_session_save_failed");
    expect(client.captureException).toHaveBeenCalledWith(new Error("secure session token save failed"), { source: "sessionTokenStorage.save" });
    expect(() => reportKeychainFailure("load", () => ({ ...client, addBreadcrumb: () => { throw new Error("x"); } }))).not.toThrow();
  });
});
