// The application version from the shell; null outside it or when the shell does not say.
import { useEffect, useState } from "react";
import type { Invoke } from "../shell/bridge";

export function useAppVersion(invoke: Invoke | null): string | null {
  const [appVersion, setAppVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!invoke) return;
    let cancelled = false;
    invoke<unknown>("plugin:app|version")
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
