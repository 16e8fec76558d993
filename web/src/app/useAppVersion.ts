// The application version from the shell; null outside it or when the shell does not say.
import { useEffect, useState } from "react";
import type { Invoke } from "../shell/bridge";
import { callNative } from "../shell/commands";

export function useAppVersion(invoke: Invoke | null): string | null {
  const [appVersion, setAppVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!invoke) return;
    let cancelled = false;
    callNative(invoke, "plugin:app|version")
      .then((version) => {
        if (!cancelled && typeof version === "string") setAppVersion(version);
      })
      .catch(() => {});
    return () => {
      cancelled = true;
    };
  }, [invoke]);
  return appVersion;
}
