import { describe, expect, it } from "vitest";
import type { Invoke } from "./bridge";
import { callNative, nativeCall } from "./commands";

function recorder() {
  const calls: Array<[string, unknown]> = [];
  const invoke = (async (cmd: string, args?: unknown) => {
    calls.push([cmd, args]);
    return cmd === "murvo_take_preview_text" ? "waiting text" : null;
  }) as Invoke;
  return { invoke, calls };
}

describe("native commands", () => {
  it("hands the name and the arguments to the shell unchanged", async () => {
    const r = recorder();
    const call = nativeCall(r.invoke);
    await call("murvo_set_tray_recording", { recording: true });
    await call("unregister_global_hotkey");
    expect(await callNative(r.invoke, "murvo_take_preview_text")).toBe("waiting text");
    expect(r.calls).toEqual([
      ["murvo_set_tray_recording", { recording: true }],
      ["unregister_global_hotkey", undefined],
      ["murvo_take_preview_text", undefined],
    ]);
  });

  it("does not compile an unknown name, a wrong or missing argument, or an argument where none is taken", () => {
    const call = nativeCall(recorder().invoke);
    const compileOnly = async () => {
      // @ts-expect-error an unknown command
      void call("murvo_set_tray_recordin", { recording: true });
      // @ts-expect-error the argument has the wrong type
      void call("murvo_set_tray_recording", { recording: "yes" });
      // @ts-expect-error the argument is missing
      void call("paste_into_active_window");
      // @ts-expect-error an argument of another command
      void call("paste_into_active_window", { accelerator: "Alt+Space" });
      // @ts-expect-error the command takes no arguments
      void call("murvo_restart_app", { now: true });
      // @ts-expect-error a phase the indicator does not know
      void call("murvo_set_recording_indicator_phase", { phase: "blinking" });
      // @ts-expect-error the one-call form checks the same way
      void callNative(recorder().invoke, "register_selection_transform_hotkey");
      // @ts-expect-error an answer is what the table says, not what a caller hopes
      const _text: number | null = await call("murvo_take_preview_text");
    };
    expect(typeof compileOnly).toBe("function");
  });
});
