import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// The product's engine on Linux (jsdom names the machine's system): texts that differ by platform
// read the same on every machine. Set before any test file's modules are imported.
if (typeof navigator !== "undefined") {
  Object.defineProperty(navigator, "userAgent", {
    configurable: true,
    value: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15",
  });
}

// waitFor and findBy* wait for a state; their limit is a safety net for a hang, not a deadline
configure({ asyncUtilTimeout: 30_000 });

afterEach(() => {
  cleanup();
  if (typeof window !== "undefined") window.localStorage.clear();
});
