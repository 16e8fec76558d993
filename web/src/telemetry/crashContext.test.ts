import { afterEach, describe, expect, it } from "vitest";
import type { Invoke } from "../shell/bridge";
import { osFromUserAgent, pageCrashContext } from "./crashContext";
import { createCrashReportSdk } from "./sentrySdk";

describe("the context of a crash report", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15", { name: "Linux" }],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0", { name: "Windows", version: "10.0" }],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)", { name: "macOS", version: "10.15.7" }],
    ["curl/8.0", null],
  ])("the system of %s", (userAgent, os) => expect(osFromUserAgent(userAgent)).toEqual(os));

  it("the release is the shell's version; outside the shell, or when the shell does not say, there is none", async () => {
    const answering = (answer: () => Promise<unknown>) => (async () => answer()) as Invoke;
    const linux = "Mozilla/5.0 (X11; Linux x86_64)";
    expect(await pageCrashContext(answering(async () => " 0.5.1-beta "), linux)).toEqual({ release: "0.5.1-beta", os: { name: "Linux" } });
    expect(await pageCrashContext(answering(() => Promise.reject("no such plugin")), linux)).toEqual({ release: null, os: { name: "Linux" } });
    expect(await pageCrashContext(answering(async () => null), linux)).toEqual({ release: null, os: { name: "Linux" } });
    expect(await pageCrashContext(null, "")).toEqual({ release: null, os: null });
  });
});

describe("the crash-report SDK", () => {
  let sdk: ReturnType<typeof createCrashReportSdk> | null = null;
  afterEach(async () => {
    await sdk?.close();
    sdk = null;
  });

  it("sends the release and the operating system with each report, and the tags given", async () => {
    const sent: unknown[] = [];
    sdk = createCrashReportSdk({
      transport: () => ({
        send: async (envelope) => {
          sent.push(envelope);
          return {};
        },
        flush: async () => true,
      }),
    });
    sdk.init("https://key@crash.example/1", { release: "0.5.1-beta", os: { name: "Linux" } });
    sdk.captureException(new Error("boom"), { source: "window.error" });
    await expect.poll(() => sent.length).toBe(1);
    const [, items] = sent[0] as [unknown, Array<[{ type: string }, Record<string, unknown>]>];
    const event = items.find(([header]) => header.type === "event")![1] as {
      release?: string;
      contexts?: Record<string, Record<string, unknown>>;
      tags?: Record<string, string>;
    };
    expect(event.release).toBe("murvo-desktop@0.5.1-beta");
    expect(event.contexts?.os).toEqual({ name: "Linux" });
    expect(event.contexts?.app).toMatchObject({ app_name: "Murvo", app_version: "0.5.1-beta" });
    expect(event.tags).toEqual({ source: "window.error" });
  });
});
