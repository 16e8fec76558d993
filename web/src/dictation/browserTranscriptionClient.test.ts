// @vitest-environment node
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { startTestServer, type TestServer } from "../backend/testServer";
import {
  CLIPBOARD_WRITE_FAILED_WARNING,
  DIRECT_REQUEST_WARNING,
  createBrowserTranscriptionClient,
  directTranscriptionForm,
  readDirectTranscription,
  type DirectTranscriptionRequest,
} from "./browserTranscriptionClient";

const audio = () => new Blob([new Uint8Array([1, 2, 3])], { type: "audio/webm" });
const request = (over: Partial<DirectTranscriptionRequest> = {}): DirectTranscriptionRequest => ({
  authToken: " tok ",
  mode: " clean ",
  inputLanguage: "en",
  targetLanguage: " English ",
  customDictionary: "  Murvo, Kubernetes ",
  transcriptionModel: "fast",
  storeHistory: true,
  copyToClipboard: false,
  blob: audio(),
  ...over,
});

const fields = (form: FormData) => [...form.entries()].map(([name, value]) => [name, typeof value === "string" ? value : `<${(value as File).name}>`]);

let server: TestServer;
beforeAll(async () => {
  server = await startTestServer();
});
afterAll(() => server.close());

describe("the direct transcription form", () => {
  it("holds the fields in order, trimmed, with the fixed source and file name", () => {
    expect(fields(directTranscriptionForm(request()))).toEqual([
      ["mode", "clean"],
      ["input_language", "en"],
      ["target_language", "English"],
      ["source", "desktop-browser-fallback"],
      ["custom_dictionary", "Murvo, Kubernetes"],
      ["transcription_model", "fast"],
      ["store_history", "true"],
      ["file", "<microphone.webm>"],
    ]);
  });

  it("leaves out an empty dictionary, the model auto and history unless exactly true; input language defaults to auto", () => {
    const form = directTranscriptionForm(request({ inputLanguage: undefined, customDictionary: " ", transcriptionModel: "auto", storeHistory: false }));
    expect(fields(form).map(([name]) => name)).toEqual(["mode", "input_language", "target_language", "source", "file"]);
    expect(form.get("input_language")).toBe("auto");
  });

  it.each([
    [{ mode: " " }, "mode must be a non-empty string"],
    [{ mode: "summarize" }, "invalid transcription mode"],
    [{ inputLanguage: "EN" }, "invalid input language"],
    [{ inputLanguage: " " }, "inputLanguage must be a non-empty string"],
    [{ targetLanguage: "" }, "targetLanguage must be a non-empty string"],
    [{ blob: new Blob([]) }, "audio file must be non-empty"],
  ])("refuses %j", (over, message) => expect(() => directTranscriptionForm(request(over))).toThrow(message));
});

describe("direct transcription against a backend", () => {
  it("sends a bearer only with a token and reads the reply", async () => {
    server.reply("POST /api/desktop/transcribe", {
      body: {
        text: "",
        provider: "whoever",
        warnings: [" ", "slow provider", 3],
        detected_language: " de ",
        privacy_receipt: { audio_retention_policy: "none", audio_received_at: "a", transcribed_at: "b", audio_discarded_at: "c", audio_in_memory_ms: 12 },
        timings: { stt_ms: 5, total_ms: "9" },
      },
    });
    const client = createBrowserTranscriptionClient({ backendUrl: server.url });
    const result = await client.transcribe(request());
    expect(server.log.at(-1)!.headers.authorization).toBe("Bearer tok");
    expect(server.log.at(-1)!.headers["content-type"]).toMatch(/^multipart\/form-data; boundary=/);
    expect(result).toEqual({
      text: "",
      provider: "murvo-backend",
      copied: false,
      warnings: ["slow provider", DIRECT_REQUEST_WARNING],
      detectedLanguage: "de",
      privacyReceipt: { audioRetentionPolicy: "none", audioReceivedAt: "a", transcribedAt: "b", audioDiscardedAt: "c", audioInMemoryMs: 12 },
      stageTimings: { sttMs: 5, meteringMs: 0, postPassMs: 0, historyMs: 0, totalMs: 0 },
    });
    await client.transcribe(request({ authToken: "  " }));
    expect(server.log.at(-1)!.headers.authorization).toBeUndefined();
  });

  it("a refusal fails with the status text of the action", async () => {
    server.reply("POST /api/desktop/transcribe", { status: 429, body: {} });
    await expect(createBrowserTranscriptionClient({ backendUrl: server.url }).transcribe(request())).rejects.toThrow(
      "You've reached the usage limit. Please wait a moment and try again.",
    );
  });

  it("copy without a clipboard writer fails before anything is sent", async () => {
    const before = server.log.length;
    await expect(createBrowserTranscriptionClient({ backendUrl: server.url }).transcribe(request({ copyToClipboard: true }))).rejects.toThrow(
      "Clipboard write is unavailable",
    );
    expect(server.log.length).toBe(before);
  });

  it("copies the text; a failing copy keeps the text and says so", async () => {
    server.reply("POST /api/desktop/transcribe", { body: { text: "hello" } });
    const written: string[] = [];
    const ok = createBrowserTranscriptionClient({ backendUrl: server.url, writeClipboard: async (t) => void written.push(t) });
    expect(await ok.transcribe(request({ copyToClipboard: true }))).toMatchObject({ text: "hello", copied: true, warnings: [DIRECT_REQUEST_WARNING] });
    expect(written).toEqual(["hello"]);
    const broken = createBrowserTranscriptionClient({ backendUrl: server.url, writeClipboard: () => Promise.reject(new Error("denied")) });
    expect(await broken.transcribe(request({ copyToClipboard: true }))).toMatchObject({
      text: "hello",
      copied: false,
      warnings: [CLIPBOARD_WRITE_FAILED_WARNING, DIRECT_REQUEST_WARNING],
    });
  });

  it.each(["ftp://x", "http://example.com", ""])("refuses the backend URL %j at creation", (url) =>
    expect(() => createBrowserTranscriptionClient({ backendUrl: url })).toThrow(/backendUrl must be/),
  );
});

describe("the 120 s limit covers the whole exchange", () => {
  afterEach(() => vi.useRealTimers());
  it("aborts a reply whose body never finishes", async () => {
    vi.useFakeTimers();
    const fetchImpl = (_url: string, init?: RequestInit) => {
      const body = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('{"text":'));
          init?.signal?.addEventListener("abort", () => controller.error(init.signal!.reason));
        },
      });
      return Promise.resolve(new Response(body, { status: 200 }));
    };
    const call = createBrowserTranscriptionClient({ backendUrl: "https://api.example.com", fetchImpl }).transcribe(request());
    const seen = expect(call).rejects.toMatchObject({ name: "TimeoutError" });
    await vi.advanceTimersByTimeAsync(120000);
    await seen;
  });
});

describe("readDirectTranscription", () => {
  it.each([
    [[], "transcription response must be an object"],
    [null, "transcription response must be an object"],
    [{ text: "x", warnings: "slow" }, "transcription warnings must be an array"],
    [{ text: 5 }, "transcription text must be a string"],
  ])("refuses %j", (body, message) => expect(() => readDirectTranscription(body)).toThrow(message));

  it("drops an incomplete privacy receipt and array timings", () => {
    const r = readDirectTranscription({ text: "x", privacy_receipt: { audio_retention_policy: "none" }, timings: [1] });
    expect([r.privacyReceipt, r.stageTimings, r.detectedLanguage]).toEqual([null, null, null]);
  });
});
