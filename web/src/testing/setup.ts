import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// waitFor and findBy* wait for a state; their limit is a safety net for a hang, not a deadline
configure({ asyncUtilTimeout: 30_000 });

afterEach(() => {
  cleanup();
  if (typeof window !== "undefined") window.localStorage.clear();
});
