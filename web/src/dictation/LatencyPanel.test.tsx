import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { LatencyPanel } from "./LatencyPanel";
import type { LatencySummary } from "./latencyStats";

const summary = (over: Partial<LatencySummary> = {}): LatencySummary => ({
  count: 3,
  medianMs: 640,
  p95Ms: 1234,
  latestEndToEndMs: 512.4,
  latestNetworkMs: null,
  latestStageTimings: { sttMs: 0, meteringMs: 0, postPassMs: 25, historyMs: 0, totalMs: 30 },
  latestProvider: "p",
  ...over,
});

describe("LatencyPanel", () => {
  it("shows nothing without a summary", () => {
    const { container } = render(<LatencyPanel summary={null} />);
    expect(container.textContent).toBe("");
  });

  it("shows the count, median, p95, latest and the stage rows with dashes for missing ones", () => {
    render(<LatencyPanel summary={summary()} />);
    expect(screen.getByRole("heading").textContent).toBe("Recent latency last 3 calls");
    expect(screen.getByText("640 ms")).toBeTruthy();
    expect(screen.getByText("Median · p95 1.23 s · latest 512 ms")).toBeTruthy();
    const rows = [...document.querySelectorAll("dt")].map((dt) => `${dt.textContent}=${dt.nextElementSibling?.textContent}`);
    expect(rows).toEqual(["Network + upload=—", "Provider=—", "Post-processing=25 ms"]);
    expect(screen.getByText("Normal")).toBeTruthy();
  });

  it.each([
    [1, "Recent latency last 1 call", 599, "Snappy"],
    [2, "Recent latency last 2 calls", 1500, "Slower than usual"],
  ])("count %i and median %i", (count, heading, medianMs, verdict) => {
    render(<LatencyPanel summary={summary({ count, medianMs })} />);
    expect(screen.getByRole("heading").textContent).toBe(heading);
    expect(screen.getByText(verdict)).toBeTruthy();
  });
});
