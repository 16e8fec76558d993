import { describe, expect, it } from "vitest";
// @ts-expect-error the generator is plain JavaScript without declarations
import * as generatorModule from "../../../context/generate.mjs";

interface Generator {
  buildPolicy(conf: unknown, backendUrl: string, telemetry?: Record<string, string>): string;
  telemetryOrigins(telemetry?: Record<string, string>): string[];
}
const { buildPolicy, telemetryOrigins } = generatorModule as Generator;
const conf = { assetProtocolHost: "asset.localhost", ipcProtocolHost: "ipc.localhost" };
const connectSrc = (policy: string) => policy.split("; ").find((d) => d.startsWith("connect-src"));

describe("security policy and telemetry", () => {
  it("admits no telemetry host unless its key is set", () => {
    const plain = "connect-src 'self' ipc: http://ipc.localhost https://api.murvo.app http://127.0.0.1:* ws://127.0.0.1:*";
    expect(connectSrc(buildPolicy(conf, "https://api.murvo.app"))).toBe(plain);
    expect(connectSrc(buildPolicy(conf, "https://api.murvo.app", { crashReportDsn: " ", analyticsProjectKey: "", analyticsHost: "https://eu.example" }))).toBe(plain);
  });

  it.each<[Record<string, string>, string[]]>([
    [{ crashReportDsn: "https://abc@o1.ingest.example.io/42" }, ["https://o1.ingest.example.io"]],
    [{ analyticsProjectKey: "phc_x" }, ["https://us.i.posthog.com"]],
    [{ analyticsProjectKey: "phc_x", analyticsHost: "https://eu.i.example.com/" }, ["https://eu.i.example.com"]],
    [{ crashReportDsn: "https://k@c.example/1", analyticsProjectKey: "phc_x", analyticsHost: "https://a.example" }, ["https://c.example", "https://a.example"]],
  ])("%j adds %j", (telemetry, origins) => {
    expect(telemetryOrigins(telemetry)).toEqual(origins);
    expect(connectSrc(buildPolicy(conf, "https://api.murvo.app", telemetry))?.endsWith(` ${origins.join(" ")}`)).toBe(true);
  });

  it("refuses a telemetry endpoint that is not https", () => {
    expect(() => telemetryOrigins({ crashReportDsn: "http://k@c.example/1" })).toThrow("must use https");
    expect(() => telemetryOrigins({ analyticsProjectKey: "k", analyticsHost: "not a url" })).toThrow("not a URL");
  });
});
