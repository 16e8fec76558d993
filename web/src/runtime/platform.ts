// The platform pieces the main window runs on. Tests and the page harness hand in their own.
import { localStore, sessionStore } from "./runtime";

import type { StorageLike } from "./storage";
import { invoke as shellInvoke, isShellRuntime, listen as shellListen, type Invoke, type Listen } from "../shell/bridge";
import { createNativeMicrophone, type NativeMicrophone } from "../dictation/nativeMicrophone";

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export interface TimerPair {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export interface IntervalPair {
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

export interface AppPlatform {
  /** Inside the desktop shell: the native command call and event listener are real. */
  inShell: boolean;
  invoke: Invoke;
  listen: Listen;
  fetchImpl: FetchLike;
  timers: TimerPair & IntervalPair;
  localStorage: StorageLike | null;
  sessionStorage: StorageLike | null;
  now: () => number;
  /** The web view's platform string, for the registration's platform. */
  platformName: string;
  reload: () => void;
  /** Developer builds show the developer options (build setting `devChrome` "1"). */
  devChrome: boolean;
  /** The desktop's own microphone capture, where dictation records PCM; else the web engine's. */
  microphone?: NativeMicrophone | null;
}

/** WebKitGTK records no webm: its captures go through Web Audio, which the core's capture replaces. */
function engineRecordsWebm(): boolean {
  try {
    return typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported("audio/webm");
  } catch {
    return false;
  }
}

export function defaultPlatform(): AppPlatform {
  const nav = typeof navigator !== "undefined" ? navigator : undefined;
  const inShell = isShellRuntime();
  return {
    inShell,
    invoke: shellInvoke,
    listen: shellListen,
    fetchImpl: (input, init) => globalThis.fetch(input, init),
    timers: {
      setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
      clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
      setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
      clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
    },
    localStorage: localStore(),
    sessionStorage: sessionStore(),
    now: () => Date.now(),
    platformName: nav?.platform || "unknown",
    reload: () => window.location.reload(),
    devChrome: (import.meta.env?.VITE_MURVO_DEV_CHROME ?? "") === "1",
    microphone: inShell && !engineRecordsWebm() ? createNativeMicrophone({ invoke: shellInvoke, listen: shellListen }) : null,
  };
}
