// The application in front, mapped on the device. Every failure reads as "no suggestion".
import type { Invoke } from "../shell/bridge";
import { callNative } from "../shell/commands";
import type { AppRule } from "../settings/windowAwareSettings";
import { lookupApp, lookupWithUserRules, unknownResult, type LookupResult, type WindowContext } from "./windowAwareMap";


export async function lookupActiveWindow(options: {
  enabled: boolean;
  userRules?: readonly AppRule[];
  /** The shell's command call; null outside the desktop shell. */
  invoke: Invoke | null;
}): Promise<LookupResult> {
  if (!options.enabled || !options.invoke) return unknownResult();
  let context: unknown;
  try {
    context = await callNative(options.invoke, "get_active_window_context");
  } catch {
    return unknownResult();
  }
  const ctx = (typeof context === "object" && context !== null ? context : {}) as WindowContext;
  const rules = options.userRules ?? [];
  return rules.length > 0 ? lookupWithUserRules(ctx, rules) : lookupApp(ctx);
}
