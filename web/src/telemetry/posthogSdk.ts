// The analytics SDK, with every automatic capture off and no code loaded from the vendor at run time.
import posthog from "posthog-js/dist/module.slim.no-external";
import type { AnalyticsSdk } from "./sdk";

export function createAnalyticsSdk(): AnalyticsSdk {
  return {
    init(projectKey, host) {
      posthog.init(projectKey, {
        ...(host ? { api_host: host } : {}),
        capture_pageview: false,
        capture_pageleave: false,
        autocapture: false,
        rageclick: false,
        capture_exceptions: false,
        capture_performance: false,
        disable_session_recording: true,
        disable_surveys: true,
        disable_external_dependency_loading: true,
        advanced_disable_flags: true,
        persistence: "localStorage",
        property_denylist: ["$current_url", "$pathname", "$initial_referrer"],
      });
    },
    capture(name, properties) {
      posthog.capture(name, properties);
    },
    optOut() {
      posthog.opt_out_capturing();
    },
    optIn() {
      posthog.opt_in_capturing();
    },
  };
}
