import { describe, expect, it } from "vitest";
import { viewFromSearch } from "./selectView";

describe("viewFromSearch", () => {
  it.each([
    ["", "main"],
    ["?view=preview", "preview"],
    ["?view=recording-indicator", "recording-indicator"],
    ["?view=Preview", "main"],
    ["?view=settings", "main"],
  ])("%s -> %s", (search, view) => {
    expect(viewFromSearch(search)).toBe(view);
  });
});
