import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { storageKeys } from "../settings/storageKeys";
import ConsentModal from "./ConsentModal";
import { useConsent } from "./useConsent";

afterEach(() => vi.useRealTimers());

describe("ConsentModal", () => {
  it("holds the primary button for three seconds, then names what it will do", () => {
    vi.useFakeTimers();
    const onAccept = vi.fn();
    render(<ConsentModal region="EU" onAccept={onAccept} onDecline={vi.fn()} onDismiss={vi.fn()} />);
    const primary = () => screen.getByRole("button", { name: /Please read above|Accept selected|Continue without sharing/ }) as HTMLButtonElement;
    for (const n of [3, 2, 1]) {
      expect(primary().textContent).toBe(`Please read above (${n})…`);
      expect(primary().disabled).toBe(true);
      fireEvent.click(primary());
      act(() => vi.advanceTimersByTime(1000));
    }
    expect(onAccept).not.toHaveBeenCalled();
    expect(primary().disabled).toBe(false);
    expect(primary().textContent).toBe("Continue without sharing");
    expect(document.activeElement).toBe(primary());
    const [analytics, crash] = screen.getAllByRole("switch") as HTMLInputElement[];
    expect([analytics.checked, crash.checked]).toEqual([false, false]);
    fireEvent.click(crash);
    expect(primary().textContent).toBe("Accept selected");
    fireEvent.click(primary());
    expect(onAccept).toHaveBeenCalledWith(
      expect.objectContaining({ usageAnalyticsOptedIn: false, crashReportsOptedIn: true, policyVersion: 1, decidedAt: expect.any(String) }),
    );
  });

  it("declines at once, and × and Escape only dismiss", () => {
    const onDecline = vi.fn();
    const onDismiss = vi.fn();
    render(<ConsentModal region="unknown" onAccept={vi.fn()} onDecline={onDecline} onDismiss={onDismiss} />);
    fireEvent.click(screen.getByRole("button", { name: "Decline all" }));
    expect(onDecline).toHaveBeenCalledWith(expect.objectContaining({ usageAnalyticsOptedIn: false, crashReportsOptedIn: false, policyVersion: 1 }));
    fireEvent.click(screen.getByRole("button", { name: "Close privacy choices" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onDismiss).toHaveBeenCalledTimes(2);
  });
});

describe("useConsent", () => {
  const decided = (policyVersion: number) =>
    JSON.stringify({ usageAnalyticsOptedIn: false, crashReportsOptedIn: true, decidedAt: "2026-01-01T00:00:00.000Z", policyVersion });

  it("asks on a first start; dismissing stores nothing; a decision is stored and starts telemetry", () => {
    const storage = new MemoryStorage();
    const initTelemetry = vi.fn();
    const { result } = renderHook(() => useConsent({ storage, initTelemetry, regionGuess: () => "EU" }));
    expect(result.current.dialogOpen).toBe(true);
    expect(initTelemetry).not.toHaveBeenCalled();
    act(() => result.current.dismiss());
    expect(result.current.dialogOpen).toBe(false);
    expect(storage.getItem(storageKeys.consent)).toBeNull();
    act(() => result.current.openPreferences());
    expect(result.current.dialogOpen).toBe(true);
    act(() => result.current.decide({ usageAnalyticsOptedIn: true, crashReportsOptedIn: false, decidedAt: "2026-02-02T00:00:00.000Z", policyVersion: 1 }));
    expect(result.current.dialogOpen).toBe(false);
    expect(JSON.parse(storage.getItem(storageKeys.consent) ?? "null")).toMatchObject({ usageAnalyticsOptedIn: true });
    expect(initTelemetry).toHaveBeenLastCalledWith(expect.objectContaining({ usageAnalyticsOptedIn: true }));
  });

  it("an old policy asks again while telemetry starts from the old decision", () => {
    const storage = new MemoryStorage();
    storage.setItem(storageKeys.consent, decided(0));
    const initTelemetry = vi.fn();
    const { result } = renderHook(() => useConsent({ storage, initTelemetry, regionGuess: () => "non-EU" }));
    expect(result.current.dialogOpen).toBe(true);
    expect(initTelemetry).toHaveBeenCalledWith(expect.objectContaining({ crashReportsOptedIn: true, policyVersion: 0 }));
  });

  it("after the local data is wiped the dialog asks again", () => {
    const storage = new MemoryStorage();
    storage.setItem(storageKeys.consent, decided(1));
    const { result } = renderHook(() => useConsent({ storage, initTelemetry: vi.fn(), regionGuess: () => "EU" }));
    expect(result.current.dialogOpen).toBe(false);
    storage.removeItem(storageKeys.consent);
    act(() => result.current.reloadConsent());
    expect(result.current.dialogOpen).toBe(true);
  });
});
