import { describe, expect, it } from "vitest";
import {
  defaultDesktopIntegration,
  describeComponentStatus,
  integrationWithoutReport,
  mergeComponentStatus,
  mergeDesktopIntegration,
} from "./integration";

const trayDefault = defaultDesktopIntegration.tray;

describe("mergeComponentStatus", () => {
  it.each([
    ["not an object", "yes", { ...trayDefault }],
    ["null", null, { ...trayDefault }],
    ["an array", [1], { ...trayDefault }],
    ["unknown status keeps the default status, takes the flag", { status: "ready", available: true }, { ...trayDefault, available: true }],
    ["status without flag derives the flag", { status: "available" }, { ...trayDefault, status: "available", available: true }],
    ["not_configured without flag", { status: "not_configured" }, { ...trayDefault, status: "not_configured", available: false }],
    ["non-boolean flag is derived", { status: "unsupported", available: "true" }, { ...trayDefault }],
    ["blank reason keeps the default", { reason: "   " }, { ...trayDefault }],
    ["reason is trimmed", { reason: "  no tray host  " }, { ...trayDefault, reason: "no tray host" }],
  ])("%s", (_name, native, expected) => {
    expect(mergeComponentStatus(native, trayDefault)).toEqual(expected);
  });

  it("never hands out the default object itself", () => {
    const merged = mergeComponentStatus(undefined, trayDefault);
    expect(merged).not.toBe(trayDefault);
  });
});

describe("mergeDesktopIntegration", () => {
  it("a non-object answer leaves every component at its default", () => {
    expect(mergeDesktopIntegration("nope")).toEqual(defaultDesktopIntegration);
    expect(mergeDesktopIntegration(null).globalHotkey.configuredHotkey).toBe("CommandOrControl+Shift+Space");
  });

  it("takes each component from the native report and the hotkey trimmed", () => {
    const merged = mergeDesktopIntegration({
      globalHotkey: { available: true, status: "available", reason: "Registered", configuredHotkey: " Ctrl+K ", registered: true },
      tray: { status: "ready", available: true },
      directPaste: { available: false, status: "not_configured", reason: "no X display" },
      clipboardCopy: 7,
    });
    expect(merged).toEqual({
      globalHotkey: { available: true, status: "available", reason: "Registered", configuredHotkey: "Ctrl+K" },
      tray: { ...trayDefault, available: true },
      directPaste: { available: false, status: "not_configured", reason: "no X display" },
      clipboardCopy: defaultDesktopIntegration.clipboardCopy,
      secureTokenStorage: defaultDesktopIntegration.secureTokenStorage,
    });
    expect(merged.globalHotkey).not.toHaveProperty("registered");
  });

  it.each([
    ["Ctrl+Shift+J", "Ctrl+Shift+J"],
    ["Alt+Space", "Alt+Space"],
    ["   ", "CommandOrControl+Shift+Space"],
    ["", "CommandOrControl+Shift+Space"],
  ])("without a report keeps the requested hotkey %j as %j", (requested, expected) => {
    const state = integrationWithoutReport(requested);
    expect(state.globalHotkey).toEqual({ ...defaultDesktopIntegration.globalHotkey, configuredHotkey: expected });
    expect(state.tray).toEqual(trayDefault);
  });
});

describe("describeComponentStatus", () => {
  it.each([
    [{ available: true, status: "available", reason: "Clipboard ok" }, "Available — Clipboard ok"],
    [{ available: true, status: "unsupported", reason: "" }, "Available"],
    [{ available: false, status: "not_configured", reason: "Set it up" }, "Not configured — Set it up"],
    [{ available: false, status: "unsupported", reason: "No tray" }, "Not active — No tray"],
    [{ available: false, status: "available", reason: "odd" }, "Not active — odd"],
  ] as const)("%j -> %j", (component, text) => {
    expect(describeComponentStatus(component)).toBe(text);
  });
});
