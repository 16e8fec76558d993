// Download and install of an announced update, with progress, then the restart.
import { callNative } from "../shell/commands";
import type { Invoke, Listen, UnlistenFn } from "../shell/bridge";
import { DETAIL_LIMIT, detailOf } from "./updateCheck";

export type UpdateInstallState =
  | { phase: "idle" }
  | { phase: "installing"; percent: number | null }
  | { phase: "ready"; version: string }
  | { phase: "up-to-date" }
  | { phase: "error"; detail: string };

export const INSTALL_PROGRESS_EVENT = "murvo:update-install-progress";

export interface UpdateInstaller {
  install(): Promise<void>;
  restart(): Promise<void>;
  getState(): UpdateInstallState;
  dispose(): void;
}

export function parseInstallAnswer(answer: unknown): UpdateInstallState {
  if (typeof answer !== "string") return { phase: "error", detail: "non-string response" };
  const text = answer.trim();
  if (text === "no_update") return { phase: "up-to-date" };
  if (text.startsWith("installed:")) {
    const version = text.slice("installed:".length).trim();
    return version === "" ? { phase: "error", detail: "empty version in installed response" } : { phase: "ready", version };
  }
  return { phase: "error", detail: answer.slice(0, DETAIL_LIMIT) };
}

/** A finite percent, limited to 0..100 and rounded; anything else is an unknown size. */
export function progressPercent(payload: unknown): number | null {
  const percent = typeof payload === "object" && payload !== null ? (payload as { percent?: unknown }).percent : undefined;
  if (typeof percent !== "number" || !Number.isFinite(percent)) return null;
  return Math.round(Math.min(100, Math.max(0, percent)));
}

export function createUpdateInstaller(options: {
  invoke: Invoke | null;
  listen?: Listen | null;
  onState: (state: UpdateInstallState) => void;
}): UpdateInstaller {
  let state: UpdateInstallState = { phase: "idle" };
  let disposed = false;
  let unlisten: UnlistenFn | null = null;

  const set = (next: UpdateInstallState) => {
    if (disposed) return;
    state = next;
    options.onState(next);
  };
  const unsubscribe = () => {
    const off = unlisten;
    unlisten = null;
    off?.();
  };

  return {
    async install() {
      if (disposed || (state.phase !== "idle" && state.phase !== "error")) return;
      const invoke = options.invoke;
      if (!invoke) {
        set({ phase: "error", detail: "updater unavailable in this environment" });
        return;
      }
      set({ phase: "installing", percent: null });
      if (options.listen) {
        try {
          const off = await options.listen<unknown>(INSTALL_PROGRESS_EVENT, (event) => {
            if (disposed || state.phase !== "installing") return;
            set({ phase: "installing", percent: progressPercent(event.payload) });
          });
          if (disposed) off();
          else unlisten = off;
        } catch {
          // progress is a nicety: the install goes on without it
        }
      }
      try {
        const answer = await callNative(invoke, "murvo_install_update");
        set(parseInstallAnswer(answer));
      } catch (error) {
        set({ phase: "error", detail: detailOf(error) });
      } finally {
        unsubscribe();
      }
    },
    async restart() {
      if (!options.invoke) {
        set({ phase: "error", detail: "updater unavailable in this environment" });
        return;
      }
      try {
        await callNative(options.invoke, "murvo_restart_app");
      } catch (error) {
        set({ phase: "error", detail: detailOf(error) });
      }
    },
    getState: () => state,
    dispose() {
      disposed = true;
      unsubscribe();
    },
  };
}
