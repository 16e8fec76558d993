import { describe, expect, it } from "vitest";
import type { SlipState } from "../slip/slipModel";
import { assertNever } from "./assertNever";

describe("assertNever", () => {
  it("throws at run time and refuses at compile time a value that is not never", () => {
    // @ts-expect-error a value that can still be something does not compile
    expect(() => assertNever("idleEmpty")).toThrow("unexpected value");
  });

  it("a switch over the slip's states that misses one does not compile", () => {
    const title = (state: SlipState): string => {
      switch (state.kind) {
        case "signedOut":
        case "firstRun":
        case "idleEmpty":
        case "idleWithSlip":
        case "historyOff":
        case "recording":
        case "processing":
        case "error":
          return state.kind;
        default:
          // @ts-expect-error "offline" is not handled above
          return assertNever(state);
      }
    };
    expect(title({ kind: "idleEmpty" })).toBe("idleEmpty");
  });
});
