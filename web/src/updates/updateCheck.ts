// One update check through the native command, and the schedule of the periodic ones.
import type { Invoke } from "../shell/bridge";
import { callNative } from "../shell/commands";

export type UpdateCheckResult =
  | { kind: "available"; version: string }
  | { kind: "no_update" }
  | { kind: "no_endpoint" }
  | { kind: "error"; detail: string };

export const DETAIL_LIMIT = 200;
export const FIRST_CHECK_DELAY_MS = 8000;
export const CHECK_INTERVAL_MS = 3600000;

/** The first 200 characters of a failure's message. */
export function detailOf(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : String(error);
  return text.slice(0, DETAIL_LIMIT);
}

export function parseCheckAnswer(answer: unknown): UpdateCheckResult {
  if (typeof answer !== "string") return { kind: "error", detail: "non-string response" };
  const text = answer.trim();
  if (text === "no_update") return { kind: "no_update" };
  if (text === "no_endpoint") return { kind: "no_endpoint" };
  if (text.startsWith("available:")) {
    const version = text.slice("available:".length).trim();
    return version === "" ? { kind: "error", detail: "empty version in available response" } : { kind: "available", version };
  }
  return { kind: "error", detail: answer.slice(0, DETAIL_LIMIT) };
}

/** Outside the shell (no command call) updates are not configured. */
export async function checkForUpdate(invoke: Invoke | null): Promise<UpdateCheckResult> {
  if (!invoke) return { kind: "no_endpoint" };
  try {
    return parseCheckAnswer(await callNative(invoke, "murvo_check_for_update"));
  } catch (error) {
    return { kind: "error", detail: detailOf(error) };
  }
}

export interface CheckTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  setInterval: (fn: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

/** The first check after `delayMs`, then one every `intervalMs`; returns the cancel. */
export function startUpdateChecks(options: {
  invoke: Invoke | null;
  onResult: (result: UpdateCheckResult, startedAt: number) => void;
  delayMs?: number;
  intervalMs?: number;
  timers: CheckTimers;
  now?: () => number;
}): () => void {
  const now = options.now ?? Date.now;
  let cancelled = false;
  let interval: unknown = null;
  const run = () => {
    const startedAt = now();
    void checkForUpdate(options.invoke).then((result) => {
      if (!cancelled) options.onResult(result, startedAt);
    });
  };
  const first = options.timers.setTimeout(() => {
    run();
    if (!cancelled) interval = options.timers.setInterval(run, options.intervalMs ?? CHECK_INTERVAL_MS);
  }, options.delayMs ?? FIRST_CHECK_DELAY_MS);
  return () => {
    cancelled = true;
    options.timers.clearTimeout(first);
    if (interval !== null) options.timers.clearInterval(interval);
  };
}

/** The About room's line for the last applied result. */
export function updateStatusText(checking: boolean, last: UpdateCheckResult | null): string {
  if (checking) return "Checking…";
  if (!last) return "Not checked yet";
  switch (last.kind) {
    case "available":
      return `Murvo ${last.version} is available`;
    case "no_update":
      return "Murvo is up to date";
    case "no_endpoint":
      return "Automatic updates are not configured";
    case "error":
      return "Couldn't check for updates";
  }
}
