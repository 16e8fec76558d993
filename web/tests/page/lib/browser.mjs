// Debian's Chromium, headless, quiet and with fake media devices.
import { chromium } from "playwright-core";

export const chromiumPath = process.env.MURVO_CHROMIUM || "/usr/bin/chromium";

export const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
  // pages under test reach only this machine: every other host name fails to resolve at once
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost",
  "--use-fake-ui-for-media-stream",
  "--use-fake-device-for-media-stream",
];

/** Playwright gives every launch a fresh temporary user-data-dir and removes it on close. */
export function launchChromium() {
  return chromium.launch({ executablePath: chromiumPath, headless: true, chromiumSandbox: false, args: chromiumArgs });
}
