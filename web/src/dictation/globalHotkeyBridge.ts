// Registers the dictation hotkey with the native side and listens to its presses and releases.
import type { Invoke } from "../shell/bridge";
import { callNative } from "../shell/commands";
import { errorText } from "../runtime/errorText";

export type HotkeyState = "pressed" | "released";

export interface RegistrationResult {
  ok: boolean;
  reason?: string;
}

type ListenFn = (event: string, handler: (event: { payload: unknown }) => void) => Promise<() => void>;

export interface ShellPieces {
  invoke: Invoke;
  listen: ListenFn;
}

export const SHELL_UNAVAILABLE = "The desktop shell is not available, so there is no global hotkey.";
export const HOTKEY_EVENT = "murvo:hotkey";

async function defaultLoadShell(): Promise<ShellPieces | null> {
  const bridge = await import("../shell/bridge");
  if (!bridge.isShellRuntime()) return null;
  return { invoke: bridge.invoke, listen: bridge.listen as unknown as ListenFn };
}

export interface GlobalHotkeyBridge {
  register(accelerator: string): Promise<RegistrationResult>;
  unregister(): Promise<RegistrationResult>;
  listen(handler: (state: HotkeyState) => void): Promise<() => void>;
}

export function createGlobalHotkeyBridge(loadShell: () => Promise<ShellPieces | null> = defaultLoadShell): GlobalHotkeyBridge {
  let cached: Promise<ShellPieces | null> | null = null;
  const shell = () => (cached ??= loadShell().catch(() => null));

  return {
    async register(accelerator) {
      const trimmed = accelerator.trim();
      if (trimmed === "") return { ok: false, reason: "hotkey is empty" };
      const pieces = await shell();
      if (!pieces) return { ok: false, reason: SHELL_UNAVAILABLE };
      try {
        await callNative(pieces.invoke, "register_global_hotkey", { accelerator: trimmed });
        return { ok: true };
      } catch (error) {
        return { ok: false, reason: errorText(error) };
      }
    },
    async unregister() {
      const pieces = await shell();
      if (!pieces) return { ok: false, reason: SHELL_UNAVAILABLE };
      try {
        await callNative(pieces.invoke, "unregister_global_hotkey");
        return { ok: true };
      } catch (error) {
        return { ok: false, reason: errorText(error) };
      }
    },
    async listen(handler) {
      const pieces = await shell();
      if (!pieces) return () => {};
      const unlisten = await pieces.listen(HOTKEY_EVENT, (event) => {
        if (event.payload === "pressed" || event.payload === "released") handler(event.payload);
      });
      return () => {
        try {
          unlisten();
        } catch {
          // already gone
        }
      };
    },
  };
}

export type HotkeyBehavior = "toggle" | "hold" | "auto_stop";

export interface HotkeyBehaviourDeps {
  behavior: () => string;
  isRecording: () => boolean;
  isStartInFlight: () => boolean;
  armPendingStop: () => void;
  start: () => void;
  stop: () => void;
}

/** Maps presses and releases to start and stop under the behaviour current at event time. */
export function createHotkeyHandler(deps: HotkeyBehaviourDeps) {
  return (state: HotkeyState) => {
    const behavior = deps.behavior();
    if (behavior === "hold") {
      if (state === "pressed") {
        if (!deps.isRecording()) deps.start();
      } else if (deps.isRecording()) {
        deps.stop();
      } else if (deps.isStartInFlight()) {
        deps.armPendingStop();
      }
      return;
    }
    if (state !== "pressed") return;
    if (deps.isRecording()) deps.stop();
    // a stop pressed while the start still waits for the microphone ends it once it runs
    else if (deps.isStartInFlight()) deps.armPendingStop();
    else deps.start();
  };
}

/** The desktop-integration record of the dictation hotkey after a registration attempt. */
export interface GlobalHotkeyRecord {
  available: boolean;
  status: "available" | "not_configured";
  reason: string;
  configuredHotkey: string;
}

export interface RegistrationEffectDeps {
  bridge: GlobalHotkeyBridge;
  hotkey: string;
  setFlags: (registered: boolean, failed: boolean) => void;
  setGlobalHotkeyRecord: (record: GlobalHotkeyRecord) => void;
  handler: (state: HotkeyState) => void;
}

/** One run of the main window's registration effect; the returned clean-up supersedes it. */
export function runHotkeyRegistration(deps: RegistrationEffectDeps): () => void {
  let superseded = false;
  let unlisten: (() => void) | null = null;
  deps.setFlags(false, false);

  const configuredHotkey = deps.hotkey.trim();
  const failed = (reason: string) => {
    deps.setFlags(false, true);
    deps.setGlobalHotkeyRecord({ available: false, status: "not_configured", reason: `Registration failed: ${reason}`, configuredHotkey });
  };

  void (async () => {
    // the listener first: a press the moment the keys are grabbed already reaches the handler
    let off: () => void;
    try {
      off = await deps.bridge.listen((state) => {
        if (!superseded) deps.handler(state);
      });
    } catch (error) {
      // a hotkey nobody would hear is not registered at all
      if (!superseded) failed(errorText(error));
      return;
    }
    if (superseded) return void off();
    unlisten = off;
    const result = await deps.bridge.register(deps.hotkey);
    if (superseded) return;
    if (!result.ok) {
      off();
      unlisten = null;
      failed(result.reason ?? "");
      return;
    }
    deps.setFlags(true, false);
    deps.setGlobalHotkeyRecord({ available: true, status: "available", reason: "Global hotkey is registered with the OS.", configuredHotkey });
  })();

  return () => {
    superseded = true;
    unlisten?.();
    unlisten = null;
    void deps.bridge.unregister().catch(() => {});
  };
}

export type TrayAction = "start-recording" | "view-history";
export const TRAY_ACTION_EVENT = "murvo:tray-action";

export interface TrayActionDeps {
  isRecording: () => boolean;
  start: () => void;
  openHistory: () => void;
}

export function createTrayActionHandler(deps: TrayActionDeps) {
  return (payload: unknown) => {
    if (payload === "start-recording") {
      if (!deps.isRecording()) deps.start();
    } else if (payload === "view-history") {
      deps.openHistory();
    }
  };
}
