import { describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import {
  acceptedConsent,
  consentDefaultsForRegion,
  declinedConsent,
  guessRegion,
  needsConsentDecision,
  readConsent,
  regionFromTimeZone,
  storeConsent,
} from "./consent";
import { acceptRewriteOptIn, readRewriteOptIn, withdrawRewriteOptIn, writeRewriteOptIn } from "./rewriteOptIn";
import { storageKeys } from "./storageKeys";
import {
  DEFAULT_WINDOW_AWARE_SETTINGS,
  WINDOW_AWARE_SETTINGS_CHANGED_EVENT,
  readWindowAwareSettings,
  writeWindowAwareSettings,
} from "./windowAwareSettings";

const fixedNow = () => new Date("2026-03-04T05:06:07.000Z");

describe("rewrite opt-in", () => {
  it.each<[string, string | null, object]>([
    ["absent", null, { enabled: false, acceptedAt: null }],
    ["unparsable", "{", { enabled: false, acceptedAt: null }],
    ["not an object", '"yes"', { enabled: false, acceptedAt: null }],
    ["truthy but not true", '{"enabled":1,"acceptedAt":"2026-01-01"}', { enabled: false, acceptedAt: "2026-01-01" }],
    ["blank time", '{"enabled":true,"acceptedAt":"  "}', { enabled: true, acceptedAt: null }],
    ["time kept untrimmed", '{"enabled":true,"acceptedAt":" 2026-01-01 "}', { enabled: true, acceptedAt: " 2026-01-01 " }],
  ])("reads %s", (_name, text, expected) => {
    const storage = new MemoryStorage(text === null ? {} : { [storageKeys.rewriteOptIn]: text });
    expect(readRewriteOptIn(storage)).toEqual(expected);
  });

  it("accepts with the current time and withdraws to the default", () => {
    const storage = new MemoryStorage();
    expect(acceptRewriteOptIn(storage, fixedNow)).toEqual({ enabled: true, acceptedAt: "2026-03-04T05:06:07.000Z" });
    expect(readRewriteOptIn(storage).enabled).toBe(true);
    withdrawRewriteOptIn(storage);
    expect(readRewriteOptIn(storage)).toEqual({ enabled: false, acceptedAt: null });
  });

  it("passes a write failure to its caller", () => {
    const storage = new MemoryStorage();
    storage.failSet = true;
    expect(() => writeRewriteOptIn({ enabled: true, acceptedAt: null }, storage)).toThrow("QuotaExceededError");
  });
});

describe("app-aware settings", () => {
  const rule = { id: " r1 ", label: " Slack ", matchRegex: " slack ", suggest: ["polish", 3, "slack_dm"] };

  it("reads with the rules of each field and drops invalid rules", () => {
    const storage = new MemoryStorage({
      [storageKeys.windowAwareSettings]: JSON.stringify({
        enabled: "true",
        selectionTransformEnabled: true,
        selectionTransformHotkey: " Ctrl+Shift+J ",
        dismissedThisSession: ["x"],
        userRules: [rule, { ...rule, suggest: [] }, { ...rule, label: "  " }, { ...rule, id: 5 }, "rule", { ...rule, suggest: [1] }],
      }),
    });
    expect(readWindowAwareSettings(storage)).toEqual({
      enabled: false,
      selectionTransformEnabled: true,
      selectionTransformHotkey: "Ctrl+Shift+J",
      userRules: [{ id: "r1", label: "Slack", matchRegex: "slack", suggest: ["polish", "slack_dm"] }],
      dismissedThisSession: [],
    });
  });

  it.each([[null], ["[]"], ["{"], ['"x"']])("reads %j as a fresh copy of the defaults", (text) => {
    const storage = new MemoryStorage(text === null ? {} : { [storageKeys.windowAwareSettings]: text });
    const read = readWindowAwareSettings(storage);
    expect(read).toEqual(DEFAULT_WINDOW_AWARE_SETTINGS);
    read.userRules.push({ id: "a", label: "b", matchRegex: "c", suggest: ["d"] });
    expect(DEFAULT_WINDOW_AWARE_SETTINGS.userRules).toEqual([]);
  });

  it("writes the record unchecked and announces the change even when the write fails", () => {
    const seen = vi.fn();
    window.addEventListener(WINDOW_AWARE_SETTINGS_CHANGED_EVENT, seen);
    const storage = new MemoryStorage();
    const record = { ...DEFAULT_WINDOW_AWARE_SETTINGS, enabled: true, selectionTransformHotkey: " x ", dismissedThisSession: ["a"] };
    expect(writeWindowAwareSettings(record, storage)).toBe(record);
    expect(JSON.parse(storage.map.get(storageKeys.windowAwareSettings)!)).toEqual({
      enabled: true,
      selectionTransformEnabled: false,
      selectionTransformHotkey: " x ",
      userRules: [],
    });
    storage.failSet = true;
    writeWindowAwareSettings(record, storage);
    expect(seen).toHaveBeenCalledTimes(2);
    writeWindowAwareSettings(record, null);
    expect(seen).toHaveBeenCalledTimes(2);
    window.removeEventListener(WINDOW_AWARE_SETTINGS_CHANGED_EVENT, seen);
  });
});

describe("consent record", () => {
  const undecided = { usageAnalyticsOptedIn: false, crashReportsOptedIn: false, decidedAt: null, policyVersion: 0 };

  it.each<[string, string | null, object]>([
    ["absent", null, undecided],
    ["unparsable", "nope", undecided],
    ["flag not boolean", '{"usageAnalyticsOptedIn":"yes","crashReportsOptedIn":false,"decidedAt":null,"policyVersion":1}', undecided],
    ["version not a number", '{"usageAnalyticsOptedIn":true,"crashReportsOptedIn":false,"decidedAt":null,"policyVersion":"1"}', undecided],
    [
      "valid record as stored",
      '{"usageAnalyticsOptedIn":true,"crashReportsOptedIn":false,"decidedAt":"2026-01-01T00:00:00Z","policyVersion":1}',
      { usageAnalyticsOptedIn: true, crashReportsOptedIn: false, decidedAt: "2026-01-01T00:00:00Z", policyVersion: 1 },
    ],
  ])("reads %s", (_name, text, expected) => {
    expect(readConsent(new MemoryStorage(text === null ? {} : { [storageKeys.consent]: text }))).toEqual(expected);
  });

  it.each<[string, object, boolean, boolean]>([
    ["undecided", undecided, false, true],
    ["decided under version 0", { ...undecided, decidedAt: "2026-01-01", policyVersion: 0 }, false, true],
    ["decided under version 1", { ...undecided, decidedAt: "2026-01-01", policyVersion: 1 }, false, false],
    ["forced", { ...undecided, decidedAt: "2026-01-01", policyVersion: 1 }, true, true],
  ])("%s needs a decision: %s", (_name, record, forced, expected) => {
    expect(needsConsentDecision(record as never, forced)).toBe(expected);
  });

  it("stores a normalised record", () => {
    const storage = new MemoryStorage();
    const record = storeConsent(storage, { usageAnalyticsOptedIn: 1 as never, decidedAt: "  ", policyVersion: Infinity }, fixedNow);
    expect(record).toEqual({ usageAnalyticsOptedIn: true, crashReportsOptedIn: false, decidedAt: "2026-03-04T05:06:07.000Z", policyVersion: 1 });
    expect(readConsent(storage)).toEqual(record);
  });

  it("builds accepted, declined and regional defaults", () => {
    expect(acceptedConsent({ usageAnalyticsOptedIn: true, crashReportsOptedIn: false }, fixedNow)).toEqual({
      usageAnalyticsOptedIn: true,
      crashReportsOptedIn: false,
      decidedAt: "2026-03-04T05:06:07.000Z",
      policyVersion: 1,
    });
    expect(declinedConsent(fixedNow)).toMatchObject({ usageAnalyticsOptedIn: false, crashReportsOptedIn: false, policyVersion: 1 });
    for (const region of ["EU", "non-EU", "unknown"] as const)
      expect(consentDefaultsForRegion(region)).toMatchObject({ usageAnalyticsOptedIn: false, crashReportsOptedIn: false });
  });
});

describe("region from time zone", () => {
  it.each<[unknown, string]>([
    ["Europe/Berlin", "EU"],
    ["Atlantic/Reykjavik", "EU"],
    ["Atlantic/Canary", "EU"],
    [" Europe/Lisbon ", "EU"],
    ["Europe/Kyiv", "non-EU"],
    ["Europe/Kiev", "non-EU"],
    ["Europe/Istanbul", "non-EU"],
    ["Europe/Moscow", "non-EU"],
    ["Atlantic/Bermuda", "non-EU"],
    ["America/New_York", "non-EU"],
    ["Asia/Jerusalem", "non-EU"],
    ["", "unknown"],
    ["   ", "unknown"],
    [undefined, "unknown"],
    [3, "unknown"],
  ])("%j -> %s", (zone, region) => {
    expect(regionFromTimeZone(zone)).toBe(region);
  });

  it("guesses from the formatter's time zone and survives a broken one", () => {
    const fakeIntl = (zone: string | (() => never)) =>
      ({
        DateTimeFormat: function () {
          return { resolvedOptions: () => ({ timeZone: typeof zone === "string" ? zone : zone() }) };
        },
      }) as unknown as typeof Intl;
    expect(guessRegion(fakeIntl("Europe/Paris"))).toBe("EU");
    expect(guessRegion(fakeIntl(() => { throw new Error("boom"); }))).toBe("unknown");
    expect(guessRegion(null)).toBe("unknown");
  });
});
