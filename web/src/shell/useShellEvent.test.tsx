import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Listen } from "./bridge";
import { useShellEvent } from "./useShellEvent";

function fakeListen() {
  const handlers = new Map<string, (e: { payload: unknown }) => void>();
  const pending: Array<() => void> = [];
  let removed = 0;
  let hold = false;
  const listen = ((event: string, handler: (e: { payload: unknown }) => void) =>
    new Promise((resolve) => {
      const done = () => {
        handlers.set(event, handler);
        resolve(() => {
          removed++;
          handlers.delete(event);
        });
      };
      if (hold) pending.push(done);
      else done();
    })) as unknown as Listen;
  return {
    listen,
    handlers,
    removed: () => removed,
    holdNext: () => (hold = true),
    release: () => pending.splice(0).forEach((f) => f()),
  };
}

describe("useShellEvent", () => {
  it("hands each payload to the latest handler and stops listening when unmounted", async () => {
    const f = fakeListen();
    const heard: string[] = [];
    const { rerender, unmount } = renderHook(({ tag }) => useShellEvent<string>(f.listen, "murvo:x", (p) => heard.push(`${tag}:${p}`)), {
      initialProps: { tag: "a" },
    });
    await act(async () => {});
    act(() => f.handlers.get("murvo:x")!({ payload: "1" }));
    rerender({ tag: "b" });
    act(() => f.handlers.get("murvo:x")!({ payload: "2" }));
    expect(heard).toEqual(["a:1", "b:2"]);
    unmount();
    expect(f.removed()).toBe(1);
  });

  it("a registration that completes after the clean-up is removed at once and hears nothing", async () => {
    const f = fakeListen();
    f.holdNext();
    const heard: unknown[] = [];
    const { unmount } = renderHook(() => useShellEvent(f.listen, "murvo:x", (p) => heard.push(p)));
    unmount();
    await act(async () => f.release());
    expect(f.removed()).toBe(1);
    expect(f.handlers.size).toBe(0);
    expect(heard).toEqual([]);
  });

  it("without a listener (outside the shell) and with a failing one nothing breaks", async () => {
    renderHook(() => useShellEvent(null, "murvo:x", () => {}));
    const failing = (() => Promise.reject(new Error("no channel"))) as unknown as Listen;
    const { unmount } = renderHook(() => useShellEvent(failing, "murvo:x", () => {}));
    await act(async () => {});
    unmount();
  });
});
