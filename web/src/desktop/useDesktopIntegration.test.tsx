import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Invoke } from "../shell/bridge";
import { defaultDesktopIntegration } from "./integration";
import { useDesktopIntegration } from "./useDesktopIntegration";

const nativeReport = {
  globalHotkey: { available: true, status: "available", reason: "native says registered", configuredHotkey: "Alt+Space" },
  tray: { available: true, status: "available", reason: "tray ok" },
};

function fakeInvoke(answer: () => Promise<unknown>) {
  const calls: Array<[string, unknown]> = [];
  const invoke = (async (cmd: string, args?: unknown) => {
    calls.push([cmd, args]);
    return answer();
  }) as Invoke;
  return { invoke, calls };
}

describe("useDesktopIntegration", () => {
  it("asks for the report of the configured hotkey at start and again for a new hotkey", async () => {
    const f = fakeInvoke(async () => nativeReport);
    const { result, rerender } = renderHook(({ hotkey }) => useDesktopIntegration(f.invoke, hotkey), { initialProps: { hotkey: "Alt+Space" } });
    await waitFor(() => expect(result.current.integration.tray.reason).toBe("tray ok"));
    rerender({ hotkey: "Ctrl+Shift+D" });
    await waitFor(() => expect(f.calls).toHaveLength(2));
    expect(f.calls).toEqual([
      ["get_desktop_integration_state", { configuredHotkey: "Alt+Space" }],
      ["get_desktop_integration_state", { configuredHotkey: "Ctrl+Shift+D" }],
    ]);
  });

  it("a failed report gives the defaults with the configured hotkey; outside the shell nothing is asked", async () => {
    const f = fakeInvoke(async () => Promise.reject(new Error("no shell")));
    const { result } = renderHook(() => useDesktopIntegration(f.invoke, "F9"));
    await waitFor(() => expect(result.current.integration.globalHotkey.configuredHotkey).toBe("F9"));
    expect(result.current.integration.tray).toEqual(defaultDesktopIntegration.tray);
    const outside = renderHook(() => useDesktopIntegration(null, "F9"));
    expect(outside.result.current.integration).toEqual(defaultDesktopIntegration);
  });

  it("the registration's outcome stands over the report, also when the report answers later", async () => {
    let answer!: (v: unknown) => void;
    const f = fakeInvoke(() => new Promise((r) => (answer = r)));
    const { result, rerender } = renderHook(({ hotkey }) => useDesktopIntegration(f.invoke, hotkey), { initialProps: { hotkey: "Alt+Space" } });
    const failed = { available: false, status: "not_configured" as const, reason: "Registration failed: taken", configuredHotkey: "Alt+Space" };
    act(() => result.current.setGlobalHotkeyRecord(failed));
    await act(async () => answer(nativeReport));
    expect(result.current.integration.globalHotkey).toEqual(failed);
    expect(result.current.integration.tray.reason).toBe("tray ok");
    // a record for a hotkey that is no longer configured says nothing about the new one
    rerender({ hotkey: "F9" });
    await act(async () => answer({ globalHotkey: { available: true, status: "available", reason: "r", configuredHotkey: "F9" } }));
    expect(result.current.integration.globalHotkey).toMatchObject({ configuredHotkey: "F9", available: true });
  });
});
