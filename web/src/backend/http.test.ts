import { describe, expect, it } from "vitest";
import {
  HttpStatusError,
  bearerHeaders,
  comparableBackendUrl,
  httpErrors,
  isRejectedCredential,
  limitedRequest,
  normalizeBackendUrl,
  readJsonOrThrow,
  recordingFailureMessage,
  rewordUserError,
  toUserMessage,
  type ErrorKind,
} from "./http";

describe("normalizeBackendUrl", () => {
  it.each([
    ["https://api.example.com///", "https://api.example.com"],
    ["  https://api.example.com/v1/  ", "https://api.example.com/v1"],
    ["http://127.0.0.1:8765/", "http://127.0.0.1:8765"],
    ["http://localhost:9000", "http://localhost:9000"],
    ["https://API.Example.com", "https://API.Example.com"],
  ])("%j -> %j", (input, base) => {
    expect(normalizeBackendUrl(input)).toBe(base);
  });

  it.each([
    [undefined, "backendUrl must be a non-empty string"],
    ["   ", "backendUrl must be a non-empty string"],
    ["ftp://example.com", "backendUrl must be an absolute http(s) URL"],
    ["not a url", "backendUrl must be an absolute http(s) URL"],
    ["/relative/path", "backendUrl must be an absolute http(s) URL"],
    ["https://user:pw@example.com", "backendUrl must be an absolute http(s) URL without credentials"],
    ["https://user@example.com", "backendUrl must be an absolute http(s) URL without credentials"],
    // the bearer token must not travel in the clear to another machine
    ["http://api.example.com", "backendUrl must be an absolute http(s) URL"],
    ["http://10.0.0.5:8765", "backendUrl must be an absolute http(s) URL"],
  ])("%j fails with %j", (input, message) => {
    expect(() => normalizeBackendUrl(input)).toThrow(message);
  });

  it("uses the longer wording for the rewrite clients", () => {
    expect(() => normalizeBackendUrl("ftp://x", "long")).toThrow("backendUrl must be an absolute http or https URL");
    expect(() => normalizeBackendUrl("https://a:b@x", "long")).toThrow("backendUrl must be an absolute http or https URL without credentials");
  });

  it("compares URLs without query and fragment", () => {
    expect(comparableBackendUrl("https://a.example/x/?q=1#f")).toBe(comparableBackendUrl("https://a.example/x"));
    expect(comparableBackendUrl("garbage")).toBeNull();
  });
});

describe("bearerHeaders", () => {
  it("trims the token", () => expect(bearerHeaders("  tok ")).toEqual({ Authorization: "Bearer tok" }));
  it.each([[""], ["  "], [null], [42]])("refuses %j before any request", (token) => {
    expect(() => bearerHeaders(token)).toThrow("sessionToken must be a non-empty string");
  });
});

describe("describeStatus", () => {
  it.each([
    [401, "Session expired or invalid. Please log in again.", false],
    [403, "Your account does not have access to this feature.", false],
    [413, "Audio file is too large. Try a shorter recording.", false],
    [422, "The request could not be processed. Check your settings and try again.", false],
    [429, "You've reached the usage limit. Please wait a moment and try again.", true],
    [500, "The server encountered an error. Please try again later.", true],
    [502, "The server is temporarily unreachable. Please try again later.", true],
    [503, "The service is temporarily unavailable. Please try again later.", true],
    [404, "Device list failed (404). Please check your input and try again.", false],
    [504, "Device list failed (504). Please try again later.", true],
    [302, "Device list failed (302). Please try again later.", true],
  ])("%i", (status, message, retryable) => {
    expect(httpErrors.describeStatus(status, "Device list")).toEqual({ status, message, retryable });
  });

  it("lets a caller localise by key", () => {
    const info = httpErrors.describeStatus(418, "Sync", (key) => (key === "error.http.unknown_4xx" ? "{action}:{status}" : "?"));
    expect(info.message).toBe("Sync:418");
  });

  it("throwForStatus drains the body and fails with the status text", async () => {
    const response = new Response("secret detail", { status: 503 });
    await expect(httpErrors.throwForStatus(response, "X")).rejects.toThrow("The service is temporarily unavailable. Please try again later.");
    expect(response.bodyUsed).toBe(true);
  });
});

describe("readJsonOrThrow", () => {
  it("names the action and status and keeps the status for callers", async () => {
    const error = await readJsonOrThrow(new Response("{}", { status: 401 }), "Session verification", () => 1).catch((e) => e);
    expect(error.message).toBe("Session verification failed (401)");
    expect(isRejectedCredential(error)).toBe(true);
  });
  it("fails with the parser's error for a body that is not JSON", async () => {
    await expect(readJsonOrThrow(new Response("<html>", { status: 200 }), "X", (b) => b)).rejects.toThrow(SyntaxError);
  });
  it("hands the parsed body to the reader", async () => {
    await expect(readJsonOrThrow(new Response('{"a":1}'), "X", (b) => (b as { a: number }).a)).resolves.toBe(1);
  });
});

describe("isRejectedCredential", () => {
  it.each([
    [new HttpStatusError("x", 401), true],
    [new HttpStatusError("x", 403), true],
    [new HttpStatusError("x", 500), false],
    [new TypeError("fetch failed"), false],
    [new Error("Session verification failed (401)"), false],
  ])("%s -> %s", (error, expected) => expect(isRejectedCredential(error)).toBe(expected));
});

describe("toUserMessage", () => {
  const dom = (name: string) => Object.assign(new Error("x"), { name });
  it.each<[unknown, ErrorKind, string]>([
    [dom("NotAllowedError"), "microphone", "Microphone permission was denied. Enable microphone access and try again."],
    [dom("SecurityError"), "microphone", "Microphone permission was denied. Enable microphone access and try again."],
    [dom("NotFoundError"), "microphone", "No microphone was found. Connect a microphone and try again."],
    [new Error("Request failed (401)"), "microphone", "Could not access the microphone. Check permissions and try again."],
    [new Error("Session verification failed (401)"), "auth", "Sign in again, then retry."],
    [new Error("Device registration failed (403)"), "auth", "Sign in again, then retry."],
    ["Transcription failed (503)", "transcription", "Transcription service is unavailable. Please try again."],
    ["Transcription failed (503)", "auth", "Service is unavailable. Please try again."],
    ["Transcription failed (429): busy", "transcription", "Usage limit reached. Please wait and try again."],
    ["Upload failed (413 too big)", "transcription", "Audio upload is too large. Try a shorter recording."],
    ["Upload failed (422)", "transcription", "Recording could not be processed. Try again."],
    ["Upload failed (422)", "settings", "Request could not be processed."],
    ["Upload failed (404)", "transcription", "Transcription failed. Please try again."],
    ["Upload failed (404)", "generic", "Request failed. Please try again."],
    // four digits match no status; the first match counts
    ["Upload failed (4010)", "auth", "Authentication failed. Please try again."],
    ["Upload failed (4010) then (429)", "auth", "Usage limit reached. Please wait and try again."],
    ["  You've reached the usage limit. Please wait a moment and try again. ", "auth", "You've reached the usage limit. Please wait a moment and try again."],
    [new TypeError("fetch failed"), "auth", "Authentication failed. Please try again."],
    [new TypeError("fetch failed"), "transcription", "Transcription failed. Please try again."],
    [undefined, "transformation", "Transformation failed. Please try again."],
    [null, "settings", "Settings request failed. Please try again."],
    [{}, "generic", "Something went wrong. Please try again."],
  ])("%j as %s", (error, kind, text) => {
    expect(toUserMessage(error, kind)).toBe(text);
  });
  it("defaults to the generic kind", () => expect(toUserMessage(new Error("boom"))).toBe("Something went wrong. Please try again."));
});

describe("rewordUserError", () => {
  it.each([
    ["Transcription service is unavailable. Transcription failed.", "dictation", "Dictation service is unavailable. Dictation failed."],
    ["Recording could not be processed. Try a shorter recording.", "dictation", "Dictation could not be processed. Try a shorter dictation."],
    ["transcription failed", "dictation", "transcription failed"],
    ["Transformation failed. Please try again.", "rewrite", "Rewrite failed. Please try again."],
    ["Request failed. Please try again.", "rewrite", "Rewrite failed. Please try again."],
    ["Request could not be processed.", "rewrite", "Rewrite could not be processed."],
    ["The transformation timed out. Request failed.", "rewrite", "The rewrite timed out. Request failed."],
  ] as const)("rewordUserError %j (%s)", (text, context, out) => expect(rewordUserError(text, context)).toBe(out));
});

describe("recordingFailureMessage", () => {
  it.each([
    [new Error("mic gone"), "mic gone"],
    [new Error(""), "Could not record the goal."],
    ["Transcription failed (503)", "Transcription service is unavailable. Please try again."],
    ["   ", "Could not record the goal."],
    [7, "Could not record the goal."],
  ])("%j", (error, text) => expect(recordingFailureMessage(error, "the goal")).toBe(text));
});

describe("limitedRequest", () => {
  const manualTimers = () => {
    const pending: Array<() => void> = [];
    return {
      timers: { setTimeout: (fn: () => void) => (pending.push(fn), pending.length), clearTimeout: () => {} },
      fire: () => pending.splice(0).forEach((fn) => fn()),
    };
  };
  const hanging = () => new Promise<Response>(() => {});

  it("gives up when the limit passes, even when the fetch ignores the signal", async () => {
    const { timers, fire } = manualTimers();
    const result = limitedRequest(hanging, "http://127.0.0.1/x", {}, { action: "Backend readiness check", timeoutMs: 10000, timers }, async () => 1);
    fire();
    await expect(result).rejects.toThrow("Backend readiness check timed out after 10 s");
  });

  it("is aborted by the caller's signal", async () => {
    const controller = new AbortController();
    const result = limitedRequest(hanging, "http://127.0.0.1/x", {}, { action: "Device list", timeoutMs: 1e9, signal: controller.signal }, async () => 1);
    controller.abort();
    await expect(result).rejects.toThrow("Device list was cancelled");
  });
});
