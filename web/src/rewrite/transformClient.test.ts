import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startTestServer, type TestServer } from "../backend/testServer";
import { TRANSFORM_TIMEOUT_TEXT, createTransformClient, readTransformResult } from "./transformClient";

let server: TestServer;
beforeAll(async () => {
  server = await startTestServer();
});
afterAll(() => server.close());

const success = (over: Record<string, unknown> = {}) => ({
  status: "success",
  preset_id: "polish",
  target_language: " English ",
  message: " done ",
  transformed_text: " The quick fox. ",
  ...over,
});

describe("transform requests", () => {
  it("posts the body unchanged with bearer and JSON content type, and reads the reply", async () => {
    server.reply("POST /api/desktop/transform", { body: success() });
    const client = createTransformClient({ backendUrl: server.url + "/" });
    const result = await client.transform(" tok ", { presetId: "polish", text: " teh quick fox ", targetLanguage: "", systemPrompt: "  " });
    const last = server.log.at(-1)!;
    expect(last.headers.authorization).toBe("Bearer tok");
    expect(last.headers["content-type"]).toBe("application/json");
    expect(JSON.parse(last.body)).toEqual({ preset_id: "polish", text: " teh quick fox ", target_language: "" });
    expect(result).toEqual({ status: "success", presetId: "polish", targetLanguage: "English", message: "done", transformedText: "The quick fox." });
  });

  it("sends a non-blank system prompt and style profile as given", async () => {
    server.reply("POST /api/desktop/transform", { body: success({ preset_id: "email" }) });
    await createTransformClient({ backendUrl: server.url }).transform("tok", {
      presetId: "email",
      text: "hi",
      targetLanguage: "de",
      systemPrompt: " be brief ",
      styleProfile: "plain",
    });
    expect(JSON.parse(server.log.at(-1)!.body)).toEqual({
      preset_id: "email",
      text: "hi",
      target_language: "de",
      system_prompt: " be brief ",
      style_profile: "plain",
    });
  });

  it.each([
    [{ presetId: "fancy", text: "x", targetLanguage: "en" }, "Invalid transform preset"],
    [{ presetId: "clean", text: "  ", targetLanguage: "en" }, "Transcript text is required before transformation"],
    [{ presetId: "translate", text: "x", targetLanguage: " " }, "Target language is required for translation"],
  ])("refuses %j before any request", async (request, message) => {
    const before = server.log.length;
    await expect(createTransformClient({ backendUrl: server.url }).transform("tok", request)).rejects.toThrow(message);
    expect(server.log.length).toBe(before);
  });

  it("checks the URL at every call (not at creation) and the token", async () => {
    expect(() => createTransformClient({ backendUrl: " " })).toThrow("backendUrl must be a non-empty string");
    const bad = createTransformClient({ backendUrl: "ftp://example.com" });
    await expect(bad.transform("tok", { presetId: "clean", text: "x", targetLanguage: "" })).rejects.toThrow(
      "backendUrl must be an absolute http or https URL",
    );
    await expect(createTransformClient({ backendUrl: server.url }).transform(" ", { presetId: "clean", text: "x", targetLanguage: "" })).rejects.toThrow(
      "sessionToken must be a non-empty string",
    );
  });

  it.each([
    [401, "Session expired or invalid. Please log in again."],
    [404, "Transformation failed (404). Please check your input and try again."],
    [504, "Transformation failed (504). Please try again later."],
  ])("a %i reply fails with the status text", async (status, message) => {
    server.reply("POST /api/desktop/transform", { status, body: { detail: "x" } });
    await expect(createTransformClient({ backendUrl: server.url }).transform("tok", { presetId: "clean", text: "x", targetLanguage: "" })).rejects.toThrow(
      message,
    );
  });
});

describe("the 45 s limit covers the wait for the status, not the body", () => {
  afterEach(() => vi.useRealTimers());

  function delayedFetch(statusAfterMs: number, bodyAfterMs: number) {
    return (_url: string, init?: RequestInit) =>
      new Promise<Response>((resolve, reject) => {
        init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
        setTimeout(() => {
          const body = new ReadableStream<Uint8Array>({
            start(controller) {
              setTimeout(() => {
                controller.enqueue(new TextEncoder().encode(JSON.stringify(success())));
                controller.close();
              }, bodyAfterMs);
            },
          });
          resolve(new Response(body, { status: 200 }));
        }, statusAfterMs);
      });
  }

  it("status after 46 s: the timeout text", async () => {
    vi.useFakeTimers();
    const client = createTransformClient({ backendUrl: "https://api.example.com", fetchImpl: delayedFetch(46000, 0) });
    const call = client.transform("tok", { presetId: "polish", text: "x", targetLanguage: "" });
    const seen = expect(call).rejects.toThrow(TRANSFORM_TIMEOUT_TEXT);
    await vi.advanceTimersByTimeAsync(46000);
    await seen;
  });

  it("status after 10 s and a body 60 s later: waited for", async () => {
    vi.useFakeTimers();
    const client = createTransformClient({ backendUrl: "https://api.example.com", fetchImpl: delayedFetch(10000, 60000) });
    const call = client.transform("tok", { presetId: "polish", text: "x", targetLanguage: "" });
    await vi.advanceTimersByTimeAsync(70000);
    await expect(call).resolves.toMatchObject({ transformedText: "The quick fox." });
  });

  it("a network failure passes through unchanged", async () => {
    const client = createTransformClient({ backendUrl: "https://api.example.com", fetchImpl: () => Promise.reject(new TypeError("Failed to fetch")) });
    await expect(client.transform("tok", { presetId: "polish", text: "x", targetLanguage: "" })).rejects.toThrow(new TypeError("Failed to fetch"));
  });
});

describe("readTransformResult", () => {
  it("needs no rewritten text for not_implemented; null for a blank target language", () => {
    expect(readTransformResult({ status: "not_implemented", preset_id: "tweet", target_language: " ", message: "later" })).toEqual({
      status: "not_implemented",
      presetId: "tweet",
      targetLanguage: null,
      message: "later",
    });
  });

  it.each([
    [[], "transform response must be an object"],
    [success({ status: "done" }), "transform response status must be 'not_implemented' or 'success'"],
    [success({ preset_id: " " }), "preset_id must be a non-empty string"],
    [success({ preset_id: "fancy" }), "Invalid transform preset"],
    [success({ message: "" }), "message must be a non-empty string"],
    [success({ transformed_text: "  " }), "transformed_text must be a non-empty string"],
  ])("refuses %j", (body, message) => expect(() => readTransformResult(body)).toThrow(message));
});
