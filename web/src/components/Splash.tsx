import { useEffect, useState } from "react";

/** The main window removes the splash this long after start-up ended (the fade takes 0.4 s). */
export const splashRemovalDelayMs = 450;

/** A cover over the whole window until start-up has restored the session. */
export function Splash({ appReady }: { appReady: boolean }) {
  return (
    <div className={appReady ? "app-splash app-splash--fading" : "app-splash"} aria-hidden="true">
      <div className="splash-orb" />
      <div className="splash-wordmark">Murvo</div>
      <div className="splash-dots">
        <span className="splash-dot" />
        <span className="splash-dot" />
        <span className="splash-dot" />
      </div>
    </div>
  );
}

/** Whether the splash is still in the tree: until `splashRemovalDelayMs` after `appReady`. */
export function useSplashPresence(appReady: boolean, delayMs = splashRemovalDelayMs): boolean {
  const [present, setPresent] = useState(!appReady);
  useEffect(() => {
    if (!appReady) {
      setPresent(true);
      return;
    }
    const timer = window.setTimeout(() => setPresent(false), delayMs);
    return () => window.clearTimeout(timer);
  }, [appReady, delayMs]);
  return present;
}
