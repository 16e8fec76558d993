// Tray blinking and the recording indicator follow either recording flag (dictation or compose),
// inside the shell: "recording" while one is set, "hidden" once both are clear again.
import { useEffect } from "react";
import type { NativeCall } from "../shell/commands";
import type { IndicatorPhase } from "./useIndicatorPhase";

export function useTrayIndicatorSync(
  call: NativeCall | null,
  active: boolean,
  indicator: { get(): IndicatorPhase; set(phase: IndicatorPhase): void },
): void {
  useEffect(() => {
    if (!call) return;
    void call("murvo_set_tray_recording", { recording: active }).catch(() => {});
    if (active) indicator.set("recording");
    else if (indicator.get() === "recording") indicator.set("hidden");
  }, [call, active, indicator]);
}
