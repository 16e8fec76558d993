import { renderHook } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import type { SlipError } from "./slipModel";
import { useGateRefusalReset } from "./useGateRefusalReset";

const error = (variant: string): SlipError => ({ variant, reason: "r", canRetry: false });

describe("useGateRefusalReset", () => {
  it.each([
    ["blocked", true, null],
    ["backend-not-ready", true, null],
    ["blocked", false, "blocked"],
    ["backend-not-ready", false, "backend-not-ready"],
    // errors of a dictation itself stay until the user acts
    ["transcription", true, "transcription"],
    ["microphone", true, "microphone"],
    ["clipboard", true, "clipboard"],
  ])("%s with the gate open=%s leaves %s", (variant, gateOpen, left) => {
    const { result } = renderHook(() => {
      const [slipError, setSlipError] = useState<SlipError | null>(error(variant));
      useGateRefusalReset(gateOpen, slipError, setSlipError);
      return slipError;
    });
    expect(result.current?.variant ?? null).toBe(left);
  });

  it("the refusal goes when the gate opens later", () => {
    const { result, rerender } = renderHook(
      ({ open }) => {
        const [slipError, setSlipError] = useState<SlipError | null>(error("blocked"));
        useGateRefusalReset(open, slipError, setSlipError);
        return slipError;
      },
      { initialProps: { open: false } },
    );
    expect(result.current).not.toBeNull();
    rerender({ open: true });
    expect(result.current).toBeNull();
  });
});
