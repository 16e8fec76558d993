// Grows by one whenever the app-aware settings change elsewhere on the page.
import { useEffect, useState } from "react";
import { WINDOW_AWARE_SETTINGS_CHANGED_EVENT } from "./windowAwareSettings";

export function useWindowAwareRevision(): number {
  const [revision, setRevision] = useState(0);
  useEffect(() => {
    const bump = () => setRevision((n) => n + 1);
    window.addEventListener(WINDOW_AWARE_SETTINGS_CHANGED_EVENT, bump);
    return () => window.removeEventListener(WINDOW_AWARE_SETTINGS_CHANGED_EVENT, bump);
  }, []);
  return revision;
}
