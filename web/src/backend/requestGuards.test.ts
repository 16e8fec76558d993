import { describe, expect, it } from "vitest";
import { createAccountRequestGuard, createAuthRequestGuard, createReadinessRequestGuard } from "./requestGuards";

describe("request guards", () => {
  it.each([
    ["latest, same token", 0, " t ", "t", true],
    ["latest, blank current", 0, " ", "", false],
    ["latest, other token", 0, "a", "b", false],
    ["stale", 1, "t", "t", false],
  ])("account: %s", (_n, bumps, current, requested, ok) => {
    const g = createAccountRequestGuard();
    const id = g.start();
    for (let i = 0; i < bumps; i++) g.start();
    expect(g.isCurrent(id, current, requested)).toBe(ok);
  });

  it.each([
    ["latest without tokens", false, undefined, undefined, true],
    ["latest, request token matches", false, "t ", " t", true],
    ["latest, request token differs", false, "a", "b", false],
    ["invalidated", true, undefined, undefined, false],
  ])("auth: %s", (_n, invalidate, current, requested, ok) => {
    const g = createAuthRequestGuard();
    const id = g.start();
    if (invalidate) g.invalidate();
    expect(g.isCurrent(id, current, requested)).toBe(ok);
  });

  it.each([
    ["same URL", "https://x ", "https://x", true],
    ["blank URL", "", "", false],
    ["changed URL", "https://y", "https://x", false],
  ])("readiness: %s", (_n, current, requested, ok) => {
    const g = createReadinessRequestGuard();
    expect(g.isCurrent(g.start(), current, requested)).toBe(ok);
  });

  it("a newer start makes older ids stale", () => {
    const g = createAuthRequestGuard();
    const a = g.start();
    const b = g.start();
    expect([g.isCurrent(a), g.isCurrent(b)]).toEqual([false, true]);
  });
});
