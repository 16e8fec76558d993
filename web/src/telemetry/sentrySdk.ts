// The crash-report SDK, configured to send only what the program reports itself: no default
// integrations (no global handlers, console, DOM or network breadcrumbs), no personal data, no traces.
import { addBreadcrumb, captureException, close, init, withScope } from "@sentry/browser";
import type { CrashReportSdk } from "./sdk";

export function createCrashReportSdk(): CrashReportSdk {
  return {
    init(dsn) {
      init({
        dsn,
        tracesSampleRate: 0,
        // no user fields, cookies, headers, query texts or bodies
        dataCollection: { userInfo: false, cookies: false, httpHeaders: false, httpBodies: [], urlQueryParams: false },
        defaultIntegrations: false,
        integrations: [],
        sendClientReports: false,
      });
    },
    addBreadcrumb(category, message, data) {
      addBreadcrumb({ category, message, level: "info", data });
    },
    captureException(error, tags) {
      withScope((scope) => {
        if (tags) for (const [name, value] of Object.entries(tags)) scope.setTag(name, String(value));
        captureException(error);
      });
    },
    close: () => close(),
  };
}
