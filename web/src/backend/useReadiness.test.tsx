import { act, renderHook, waitFor } from "@testing-library/react";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { manualClock } from "../testing/manualClock";
import { startTestServer, type TestServer } from "./testServer";
import { useReadiness, type ReadinessDeps } from "./useReadiness";
import { readyJson } from "./readiness.testing";

// two backends on this machine; the hook's timers run on the test's clock, the requests are real
let first: TestServer;
let second: TestServer;
beforeAll(async () => {
  [first, second] = await Promise.all([startTestServer(), startTestServer()]);
});
afterAll(() => Promise.all([first.close(), second.close()]));

const checksOf = (server: TestServer) => server.log.filter((r) => r.path === "/ready").length;

function setup(backendUrl: string) {
  let url = backendUrl;
  const clock = manualClock();
  const props: ReadinessDeps = {
    backendUrl,
    getBackendUrl: () => url,
    fetchImpl: (input, init) => globalThis.fetch(input, init),
    timers: clock.timers,
    isRecording: () => false,
  };
  const view = renderHook((p: ReadinessDeps) => useReadiness(p), { initialProps: props });
  const switchTo = (next: string) => {
    url = next;
    view.rerender({ ...props, backendUrl: next });
  };
  const verdict = (expected: "ready" | "failed") => waitFor(() => expect(view.result.current.backendReady).toBe(expected));
  const advance = (ms: number) => act(() => clock.advance(ms));
  return { view, switchTo, verdict, advance };
}

describe("useReadiness", () => {
  beforeEach(() => {
    for (const server of [first, second]) {
      server.log.splice(0);
      server.reply("GET /ready", { status: 503, body: {} });
    }
  });

  it("a backend that answers again opens the gate at the retry 2 s after the failure", async () => {
    const s = setup(first.url);
    await s.verdict("failed");
    first.reply("GET /ready", { body: readyJson });
    s.advance(1999);
    // a check that had started would have cleared the failure
    expect(s.view.result.current.backendReady).toBe("failed");
    s.advance(1);
    await s.verdict("ready");
    expect(checksOf(first)).toBe(2);
    s.view.unmount();
  });

  it("a new backend URL is checked at once and its retries start again at 2 s", async () => {
    const s = setup(first.url);
    await s.verdict("failed");
    // two more failures: the next retry on the first backend would come 8 s later
    for (const wait of [2000, 4000]) {
      s.advance(wait);
      expect(s.view.result.current.backendReady).toBe("unknown");
      await s.verdict("failed");
    }
    act(() => s.switchTo(second.url));
    await s.verdict("failed");
    second.reply("GET /ready", { body: readyJson });
    s.advance(2000);
    await s.verdict("ready");
    expect([checksOf(first), checksOf(second)]).toEqual([3, 2]);
    s.view.unmount();
  });
});
