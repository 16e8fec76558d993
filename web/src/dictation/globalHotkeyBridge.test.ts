import { renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import {
  SHELL_UNAVAILABLE,
  createGlobalHotkeyBridge,
  createHotkeyHandler,
  createTrayActionHandler,
  runHotkeyRegistration,
  type ShellPieces,
} from "./globalHotkeyBridge";
import { useHotkeyRegistration } from "./useHotkeyRegistration";

function fakeShell(failRegister?: unknown, failListen?: unknown) {
  const calls: [string, unknown][] = [];
  const listeners = new Map<string, (e: { payload: unknown }) => void>();
  let unlistens = 0;
  const pieces: ShellPieces = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === "register_global_hotkey" && failRegister !== undefined) throw failRegister;
      return null;
    },
    listen: async (event, handler) => {
      if (failListen !== undefined) throw failListen;
      listeners.set(event, handler);
      return () => {
        unlistens++;
        listeners.delete(event);
      };
    },
  };
  return { pieces, calls, listeners, unlistens: () => unlistens };
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

describe("globalHotkeyBridge", () => {
  it("registers the trimmed accelerator and loads the shell once", async () => {
    const shell = fakeShell();
    const load = vi.fn(async () => shell.pieces);
    const bridge = createGlobalHotkeyBridge(load);
    expect(await bridge.register("  Alt+Space ")).toEqual({ ok: true });
    expect(await bridge.unregister()).toEqual({ ok: true });
    expect(shell.calls).toEqual([
      ["register_global_hotkey", { accelerator: "Alt+Space" }],
      ["unregister_global_hotkey", undefined],
    ]);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a text error", "hotkey Alt+Space is already registered", "hotkey Alt+Space is already registered"],
    ["an Error", new Error("grab failed"), "grab failed"],
    ["anything else", 42, "42"],
  ])("reports %s as the reason", async (_name, error, reason) => {
    const bridge = createGlobalHotkeyBridge(async () => fakeShell(error).pieces);
    expect(await bridge.register("Alt+Space")).toEqual({ ok: false, reason });
  });

  it("refuses an empty hotkey and works without the shell", async () => {
    const bridge = createGlobalHotkeyBridge(async () => null);
    expect(await bridge.register("  ")).toEqual({ ok: false, reason: "hotkey is empty" });
    expect(await bridge.register("Alt+Space")).toEqual({ ok: false, reason: SHELL_UNAVAILABLE });
    expect(await bridge.unregister()).toEqual({ ok: false, reason: SHELL_UNAVAILABLE });
    const off = await bridge.listen(() => {});
    expect(() => off()).not.toThrow();
  });

  it("passes only pressed and released to the handler", async () => {
    const shell = fakeShell();
    const bridge = createGlobalHotkeyBridge(async () => shell.pieces);
    const seen: string[] = [];
    const off = await bridge.listen((s) => seen.push(s));
    const emit = shell.listeners.get("murvo:hotkey")!;
    for (const payload of ["pressed", "held", "released", { state: "pressed" }]) emit({ payload });
    expect(seen).toEqual(["pressed", "released"]);
    off();
    expect(shell.unlistens()).toBe(1);
  });
});

type Step = ["pressed" | "released", { recording?: boolean; inFlight?: boolean }];

describe("hotkey behaviours", () => {
  it.each<[string, string, Step[], string[]]>([
    ["hold: press starts, release stops", "hold", [["pressed", {}], ["released", { recording: true }]], ["start", "stop"]],
    ["hold: press while recording does nothing", "hold", [["pressed", { recording: true }]], []],
    ["hold: release during an in-flight start arms the stop", "hold", [["pressed", {}], ["released", { inFlight: true }]], ["start", "arm"]],
    ["hold: release with nothing running does nothing", "hold", [["released", {}]], []],
    ["toggle: press, press", "toggle", [["pressed", {}], ["pressed", { recording: true }]], ["start", "stop"]],
    ["toggle: a press during an in-flight start arms the stop", "toggle", [["pressed", {}], ["pressed", { inFlight: true }]], ["start", "arm"]],
    ["toggle: releases are ignored", "toggle", [["released", { recording: true }]], []],
    ["auto_stop: as toggle", "auto_stop", [["pressed", {}], ["released", { recording: true }], ["pressed", { recording: true }]], ["start", "stop"]],
    ["auto_stop: a press during an in-flight start arms the stop", "auto_stop", [["pressed", {}], ["pressed", { inFlight: true }]], ["start", "arm"]],
  ])("%s", (_name, behavior, steps, expected) => {
    const log: string[] = [];
    let state: Step[1] = {};
    const handle = createHotkeyHandler({
      behavior: () => behavior,
      isRecording: () => !!state.recording,
      isStartInFlight: () => !!state.inFlight,
      armPendingStop: () => log.push("arm"),
      start: () => log.push("start"),
      stop: () => log.push("stop"),
    });
    for (const [event, s] of steps) {
      state = s;
      handle(event);
    }
    expect(log).toEqual(expected);
  });
});

describe("registration effect", () => {
  function run(shell: ReturnType<typeof fakeShell>, hotkey = "Alt+Space") {
    const log: string[] = [];
    const bridge = createGlobalHotkeyBridge(async () => shell.pieces);
    const cleanup = runHotkeyRegistration({
      bridge,
      hotkey,
      setFlags: (r, f) => log.push(`flags:${r}/${f}`),
      setGlobalHotkeyRecord: (rec) => log.push(`record:${rec.available}/${rec.status}/${rec.reason}`),
      handler: (s) => log.push(`event:${s}`),
    });
    return { log, cleanup };
  }

  it("on success marks registered, fills the record and listens", async () => {
    const shell = fakeShell();
    const { log } = run(shell);
    await flush();
    shell.listeners.get("murvo:hotkey")!({ payload: "pressed" });
    expect(log).toEqual([
      "flags:false/false",
      "flags:true/false",
      "record:true/available/Global hotkey is registered with the OS.",
      "event:pressed",
    ]);
  });

  it("on failure marks failed with the native reason and installs no listener", async () => {
    const shell = fakeShell("hotkey is already registered by another application");
    const { log } = run(shell);
    await flush();
    expect(log).toEqual([
      "flags:false/false",
      "flags:false/true",
      "record:false/not_configured/Registration failed: hotkey is already registered by another application",
    ]);
    expect(shell.listeners.size).toBe(0);
  });

  it("a change of hotkey unregisters the old one before registering the new one", async () => {
    const shell = fakeShell();
    const first = run(shell, "Alt+Space");
    await flush();
    first.cleanup();
    run(shell, "Ctrl+Shift+D");
    await flush();
    expect(shell.calls.map(([c, a]) => `${c}${a ? ` ${JSON.stringify(a)}` : ""}`)).toEqual([
      'register_global_hotkey {"accelerator":"Alt+Space"}',
      "unregister_global_hotkey",
      'register_global_hotkey {"accelerator":"Ctrl+Shift+D"}',
    ]);
    expect(shell.unlistens()).toBe(1);
  });

  it.each([
    ["registered", fakeShell(), { available: true, status: "available", reason: "Global hotkey is registered with the OS." }, true],
    ["refused", fakeShell("taken"), { available: false, status: "not_configured", reason: "Registration failed: taken" }, true],
    // nobody would hear it: the keys are never taken
    ["listen refused", fakeShell(undefined, new Error("no event channel")), { available: false, status: "not_configured", reason: "Registration failed: no event channel" }, false],
  ])("%s: the record names the configured hotkey", async (_name, shell, record, asked) => {
    const records: unknown[] = [];
    const flags: string[] = [];
    runHotkeyRegistration({
      bridge: createGlobalHotkeyBridge(async () => shell.pieces),
      hotkey: " Ctrl+Shift+D ",
      setFlags: (r, f) => flags.push(`${r}/${f}`),
      setGlobalHotkeyRecord: (rec) => records.push(rec),
      handler: () => {},
    });
    await flush();
    expect(records.at(-1)).toEqual({ ...record, configuredHotkey: "Ctrl+Shift+D" });
    expect(flags.at(-1)).toBe(record.available ? "true/false" : "false/true");
    expect(shell.calls.some(([c]) => c === "register_global_hotkey")).toBe(asked);
    expect(shell.calls.some(([c]) => c === "unregister_global_hotkey")).toBe(false);
  });

  it("hears a press that comes the moment the keys are grabbed", async () => {
    const shell = fakeShell();
    const register = shell.pieces.invoke;
    shell.pieces.invoke = async (cmd, args) => {
      const answer = await register(cmd, args);
      if (cmd === "register_global_hotkey") shell.listeners.get("murvo:hotkey")?.({ payload: "pressed" });
      return answer;
    };
    const { log } = run(shell);
    await flush();
    expect(log).toContain("event:pressed");
  });

  it("superseded before registering finishes: no flags set, a late listener is removed", async () => {
    const shell = fakeShell();
    const { log, cleanup } = run(shell);
    cleanup();
    await flush();
    expect(log).toEqual(["flags:false/false"]);
    expect(shell.listeners.size).toBe(0);
  });
});

describe("registration hook", () => {
  // Every unregister/register pair gives the keys back to the system for a moment: presses then
  // are lost, and a window manager's failed grab is tried again.
  it("keeps one registration while the page re-renders with new callbacks, and calls the latest ones", async () => {
    const shell = fakeShell();
    const bridge = createGlobalHotkeyBridge(async () => shell.pieces);
    const heard: string[] = [];
    const records: string[] = [];
    const props = (tag: string) => ({
      enabled: true,
      bridge,
      hotkey: "Alt+Space",
      handler: (s: string) => heard.push(`${tag}:${s}`),
      setGlobalHotkeyRecord: (r: { status: string }) => records.push(`${tag}:${r.status}`),
    });
    const { rerender, unmount } = renderHook((p) => useHotkeyRegistration(p), { initialProps: props("first") });
    rerender(props("second"));
    await flush();
    rerender(props("third"));
    await flush();
    shell.listeners.get("murvo:hotkey")!({ payload: "pressed" });
    expect(shell.calls).toEqual([["register_global_hotkey", { accelerator: "Alt+Space" }]]);
    expect(records).toEqual(["second:available"]);
    expect(heard).toEqual(["third:pressed"]);
    rerender({ ...props("third"), hotkey: "Ctrl+Shift+D" });
    await flush();
    expect(shell.calls.map(([cmd]) => cmd)).toEqual(["register_global_hotkey", "unregister_global_hotkey", "register_global_hotkey"]);
    unmount();
  });
});

describe("tray actions", () => {
  it.each([
    ["start-recording", false, ["start"]],
    ["start-recording", true, []],
    ["view-history", true, ["history"]],
    ["quit", false, []],
  ])("%s while recording %s", (payload, recording, expected) => {
    const log: string[] = [];
    createTrayActionHandler({
      isRecording: () => recording,
      start: () => log.push("start"),
      openHistory: () => log.push("history"),
    })(payload);
    expect(log).toEqual(expected);
  });
});
