import { describe, expect, it } from "vitest";
import { assertNever } from "./assertNever";

describe("assertNever", () => {
  it("throws at run time and refuses at compile time a value that is not never", () => {
    // @ts-expect-error a value that can still be something does not compile
    expect(() => assertNever("idleEmpty")).toThrow("unexpected value");
  });
});
