import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { AppPlatform } from "../runtime/platform";
import type { Invoke } from "../shell/bridge";
import { MemoryStorage } from "../testing/memoryStorage";
import { NOTICE_MS, useSlip } from "./useSlip";

function platform(inShell = true) {
  const calls: Array<[string, unknown]> = [];
  const timers: Array<() => void> = [];
  const p: Pick<AppPlatform, "inShell" | "invoke" | "now" | "timers" | "sessionStorage"> = {
    inShell,
    invoke: (async (cmd: string, args?: unknown) => void calls.push([cmd, args])) as Invoke,
    now: () => Date.parse("2026-01-01T00:00:00Z"),
    timers: {
      setTimeout: (fn) => timers.push(fn),
      clearTimeout: () => {},
      setInterval: () => 0,
      clearInterval: () => {},
    },
    sessionStorage: new MemoryStorage({ murvo_last_transcript: "before the reload" }),
  };
  return { p, calls, timers };
}

const item = { id: "h1", text: "from History", createdAt: "2025-12-31T00:00:00Z", mode: "clean", language: "en" };

describe("useSlip", () => {
  it("only a History item loaded into the slip names the tray; a dictation's text does not", async () => {
    const f = platform();
    const { result } = renderHook(() => useSlip(f.p));
    expect(result.current.transcript).toBe("before the reload");
    act(() => result.current.setTranscript("a partial"));
    act(() => result.current.setTranscript("the committed text", "2026-01-01T00:00:00Z", null));
    expect(f.calls).toEqual([]);
    await act(async () => result.current.loadIntoSlip(item as never));
    expect(f.calls).toEqual([["murvo_set_tray_tooltip", { text: "from History" }]]);
    expect(result.current).toMatchObject({ transcript: "from History", slipHistoryItemId: "h1", liveText: { settledText: "from History", partialText: "" } });
    expect(f.p.sessionStorage!.getItem("murvo_last_transcript")).toBe("from History");
  });

  it("outside the shell loading a History item calls nothing", async () => {
    const f = platform(false);
    const { result } = renderHook(() => useSlip(f.p));
    await act(async () => result.current.loadIntoSlip(item as never));
    expect(f.calls).toEqual([]);
  });

  it("a failed dictation puts the previous receipt back; a notice goes after its time", () => {
    const f = platform();
    const { result } = renderHook(() => useSlip(f.p));
    act(() => result.current.resetTranscriptForNewSession());
    expect(result.current.transcript).toBe("");
    act(() => result.current.showStatus("Recording was too short — start, speak, then stop.", true));
    expect(result.current.transcript).toBe("before the reload");
    expect(result.current.slipError?.variant).toBe("transcription");
    act(() => result.current.showNotice("Copied to clipboard."));
    expect(result.current.notice).toBe("Copied to clipboard.");
    expect(NOTICE_MS).toBe(4500);
    act(() => f.timers.at(-1)!());
    expect(result.current.notice).toBeNull();
  });
});
