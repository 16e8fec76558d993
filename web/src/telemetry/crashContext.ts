// What a crash report says about where it happened: the application's version (the release) and
// the operating system, as the consent dialog promises.
import type { Invoke } from "../shell/bridge";
import { callNative } from "../shell/commands";
import type { CrashContext, OsInfo } from "./sdk";

/** The operating system as the web view's user agent names it; null when it names none we know. */
export function osFromUserAgent(userAgent: string): OsInfo | null {
  const windows = /Windows NT (\d+(?:\.\d+)*)/.exec(userAgent);
  if (windows) return { name: "Windows", version: windows[1] };
  const mac = /Mac OS X (\d+(?:[._]\d+)*)/.exec(userAgent);
  if (mac) return { name: "macOS", version: mac[1].replace(/_/g, ".") };
  if (/\bLinux\b/.test(userAgent)) return { name: "Linux" };
  return null;
}

/** The shell's version (none outside it or when it does not say) and the system of the user agent. */
export async function pageCrashContext(invoke: Invoke | null, userAgent: string): Promise<CrashContext> {
  let release: string | null = null;
  if (invoke) {
    try {
      const version = await callNative(invoke, "plugin:app|version");
      if (typeof version === "string" && version.trim() !== "") release = version.trim();
    } catch {
      // a report without its version still tells the crash
    }
  }
  return { release, os: osFromUserAgent(userAgent) };
}
