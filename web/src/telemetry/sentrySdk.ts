// The crash-report SDK, configured to send only what the program reports itself: no default
// integrations (no global handlers, console, DOM or network breadcrumbs), no personal data, no traces.
import { addBreadcrumb, captureException, close, init, withScope, type BrowserOptions } from "@sentry/browser";
import type { CrashReportSdk } from "./sdk";

export const RELEASE_PREFIX = "murvo-desktop@";

/** `transport`: where the reports go instead of the DSN's endpoint (tests). */
export function createCrashReportSdk(options: { transport?: BrowserOptions["transport"] } = {}): CrashReportSdk {
  return {
    init(dsn, context) {
      // the default integrations that would add the system and the page are off: say them here
      const contexts: Record<string, Record<string, unknown>> = {};
      if (context.os) contexts.os = { ...context.os };
      if (context.release) contexts.app = { app_name: "Murvo", app_version: context.release };
      init({
        dsn,
        release: context.release ? `${RELEASE_PREFIX}${context.release}` : undefined,
        initialScope: { contexts },
        transport: options.transport,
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
