import { afterEach, describe, expect, it } from "vitest";
import { blobToBase64, blobWithBytes, bytesToBase64, isShellRuntime, localStore, selectView } from "./runtime";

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
    expect(await blobToBase64(blobWithBytes(bytes, "audio/wav"))).toBe(base64);
    expect(bytesToBase64(bytes)).toBe(base64);
  });

  it("encodes bytes over many slices the same with and without the engine's own encoder", async () => {
    // an odd length, so the last slice is short and padded
    const bytes = Uint8Array.from({ length: 3 * 8192 * 4 + 7 }, (_, i) => (i * 7919) & 255);
    const expected = Buffer.from(bytes).toString("base64");
    const withoutNative = bytes.slice();
    Object.defineProperty(withoutNative, "toBase64", { value: undefined });
    expect(bytesToBase64(withoutNative)).toBe(expected);
    expect(bytesToBase64(bytes)).toBe(expected);
    const blob = blobWithBytes(bytes, "audio/wav");
    expect([blob.size, blob.type]).toEqual([bytes.length, "audio/wav"]);
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(bytes);
    expect(await blobToBase64(blob)).toBe(expected);
  });
});
