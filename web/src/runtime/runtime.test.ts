import { afterEach, describe, expect, it } from "vitest";
import { blobToBase64, isShellRuntime, localStore, selectView } from "./runtime";

afterEach(() => {
  window.history.replaceState(null, "", "/");
  delete (window as { __MURVO__?: unknown }).__MURVO__;
});

describe("runtime", () => {
  it.each([
    ["/index.html?view=preview", "preview"],
    ["/index.html?view=recording-indicator", "recording-indicator"],
    ["/index.html?view=Preview", "main"],
    ["/index.html", "main"],
  ])("selectView of %s is %s", (url, view) => {
    window.history.replaceState(null, "", url);
    expect(selectView()).toBe(view);
  });

  it("detects the shell by its bridge object", () => {
    expect(isShellRuntime()).toBe(false);
    (window as { __MURVO__?: unknown }).__MURVO__ = { invoke: async () => null, listen: async () => () => {} };
    expect(isShellRuntime()).toBe(true);
  });

  it("hands out the window's local storage", () => {
    expect(localStore()).toBe(window.localStorage);
  });

  it.each([
    [new Uint8Array([]), ""],
    [new Uint8Array([0, 1, 2, 253, 254, 255]), "AAEC/f7/"],
    [new TextEncoder().encode("Murvo"), "TXVydm8="],
  ])("encodes %j as %j", async (bytes, base64) => {
    expect(await blobToBase64(new Blob([bytes]))).toBe(base64);
  });
});
