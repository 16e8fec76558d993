// The product's pages that the settings and the privacy dialog link to; they open in the system browser.
export const productLinks = {
  webDashboard: "https://murvo.app/dashboard",
  changelog: "https://murvo.app/changelog",
  privacyPolicy: "https://murvo.app/privacy",
} as const;

/** A new browsing context that cannot reach this page; the shell hands it to the system browser. */
export function openExternal(url: string): void {
  window.open(url, "_blank", "noopener,noreferrer");
}
