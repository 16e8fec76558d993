import { describe, expect, it, vi } from "vitest";
import { createLatencyStats, formatDuration, latencyVerdict } from "./latencyStats";
import { blockedStatus, canRecord, gateTexts, recordingGateStatus, type RecordingGateInput } from "./recordingGate";
import { createTranscribeBridge, stageTimingsFrom, type TranscribeRequest } from "./transcribeBridge";

const open: RecordingGateInput = { hasSession: true, backendUrl: "https://b", backendReady: "ready", sessionToken: "t", verifiedSessionToken: " t " };

describe("recordingGate", () => {
  it.each<[string, Partial<RecordingGateInput>, string]>([
    ["no session wins over everything", { hasSession: false, backendUrl: " ", backendReady: "failed", sessionToken: "" }, gateTexts.noSession],
    ["blank backend URL", { backendUrl: "  ", backendReady: "failed" }, gateTexts.noBackendUrl],
    ["readiness failed", { backendReady: "failed", sessionToken: "x" }, gateTexts.readinessFailed],
    ["readiness unknown", { backendReady: "unknown", sessionToken: "x" }, gateTexts.readinessUnknown],
    ["token differs", { sessionToken: "other" }, gateTexts.tokenNotVerified],
    ["token blank", { sessionToken: "  ", verifiedSessionToken: "  " }, gateTexts.tokenNotVerified],
    ["no token given at all", { sessionToken: undefined, verifiedSessionToken: undefined }, gateTexts.ready],
    ["verified after trimming", {}, gateTexts.ready],
  ])("%s", (_name, change, text) => {
    const input = { ...open, ...change };
    expect(recordingGateStatus(input)).toBe(text);
    expect(canRecord(input)).toBe(text === gateTexts.ready);
    expect(blockedStatus(input)).toBe(text === gateTexts.ready ? undefined : text);
  });
});

const request = (blob: Blob): TranscribeRequest => ({
  blob,
  mode: "clean",
  inputLanguage: "auto",
  targetLanguage: "English",
  copyToClipboard: false,
  backendUrl: "http://127.0.0.1:9",
  authToken: "tok",
  customDictionary: "Helm",
  transcriptionModel: "auto",
  storeHistory: true,
});

describe("transcribeBridge", () => {
  it("invokes the native command with the 11 arguments in order and adds stageTimings", async () => {
    const invoke = vi.fn().mockResolvedValue({
      text: "hi",
      provider: "p",
      copied: false,
      warnings: [],
      detectedLanguage: null,
      privacyReceipt: null,
      timings: { stt_ms: 10, metering_ms: "x", post_pass_ms: 3, total_ms: Number.NaN },
    });
    const transcribe = createTranscribeBridge({
      isShellRuntime: true,
      invoke,
      blobToBase64: async () => "QUJD",
      writeClipboard: async () => {},
    });
    const reply = await transcribe(request(new Blob(["ABC"], { type: "audio/mp4" })));
    const [cmd, args] = invoke.mock.calls[0];
    expect(cmd).toBe("transcribe_microphone_audio");
    expect(Object.keys(args)).toEqual([
      "audioBase64", "mimeType", "mode", "inputLanguage", "targetLanguage", "copyToClipboard",
      "backendUrl", "authToken", "customDictionary", "transcriptionModel", "storeHistory",
    ]);
    expect(args.audioBase64).toBe("QUJD");
    expect(args.mimeType).toBe("audio/mp4");
    expect(reply.stageTimings).toEqual({ sttMs: 10, meteringMs: 0, postPassMs: 3, historyMs: 0, totalMs: 0 });
  });

  it.each([null, [], "x", 3])("timings %j give null stageTimings", (timings) => {
    expect(stageTimingsFrom(timings)).toBeNull();
  });

  it("passes native failures through unchanged", async () => {
    const transcribe = createTranscribeBridge({
      isShellRuntime: true,
      invoke: vi.fn().mockRejectedValue("Transcription failed (503 Service Unavailable)"),
      blobToBase64: async () => "",
      writeClipboard: async () => {},
    });
    await expect(transcribe(request(new Blob()))).rejects.toBe("Transcription failed (503 Service Unavailable)");
  });

  it("outside the shell builds the browser client with the URL and clipboard writer", async () => {
    const writeClipboard = async () => {};
    const clientTranscribe = vi.fn().mockResolvedValue({ text: "b" });
    const create = vi.fn().mockReturnValue({ transcribe: clientTranscribe });
    const transcribe = createTranscribeBridge({
      isShellRuntime: false,
      invoke: vi.fn(),
      blobToBase64: async () => "",
      createTranscriptionClient: create,
      writeClipboard,
    });
    const blob = new Blob(["x"]);
    expect((await transcribe(request(blob))).text).toBe("b");
    expect(create).toHaveBeenCalledWith("http://127.0.0.1:9", writeClipboard);
    const sent = clientTranscribe.mock.calls[0][0];
    expect(sent.blob).toBe(blob);
    expect(sent).not.toHaveProperty("backendUrl");
    expect(Object.keys(sent)).toHaveLength(9);
  });
});

const receipt = { audioRetentionPolicy: "none", audioReceivedAt: "", transcribedAt: "", audioDiscardedAt: "", audioInMemoryMs: 12 };
const timings = (totalMs: number) => ({ sttMs: 1, meteringMs: 0, postPassMs: 2, historyMs: 0, totalMs });

describe("latencyStats", () => {
  it("keeps the last 20 of 21 pushes", () => {
    const stats = createLatencyStats();
    for (let i = 0; i < 21; i++) stats.push(receipt, "p", { at: i, endToEndMs: i * 10 });
    expect(stats.entries().map((e) => e.at)).toEqual(Array.from({ length: 20 }, (_, i) => i + 1));
    expect(stats.summary()!.count).toBe(20);
  });

  it("reports the larger of two as median and the latest entry's details", () => {
    const stats = createLatencyStats(20, () => 99);
    stats.push(receipt, "a", { endToEndMs: 500, stageTimings: timings(200) });
    stats.push(receipt, null, { endToEndMs: 300, stageTimings: timings(400) });
    expect(stats.summary()).toEqual({
      count: 2,
      medianMs: 500,
      p95Ms: 500,
      latestEndToEndMs: 300,
      latestNetworkMs: 0,
      latestStageTimings: timings(400),
      latestProvider: "unknown",
    });
    expect(stats.entries()[0]).toMatchObject({ at: 99, networkMs: 300, audioInMemoryMs: 12 });
  });

  it.each([
    ["no receipt is ignored", null, { endToEndMs: 5 }, 0, null],
    ["a negative end-to-end time is stored as null", receipt, { endToEndMs: -1 }, 1, null],
    ["a time as details", receipt, 1234, 1, null],
    ["a zero total gives no network time", receipt, { endToEndMs: 50, stageTimings: timings(0) }, 1, 50],
  ])("%s", (_name, r, details, stored, median) => {
    const stats = createLatencyStats();
    stats.push(r as typeof receipt | null, "p", details as never);
    expect(stats.entries()).toHaveLength(stored);
    expect(stats.summary()?.medianMs ?? null).toBe(median);
    if (stored) expect(stats.entries()[0].networkMs).toBeNull();
  });

  it("p95 of 20 is the 20th value; median the 11th", () => {
    const stats = createLatencyStats();
    for (let i = 20; i >= 1; i--) stats.push(receipt, "p", { endToEndMs: i });
    expect(stats.summary()).toMatchObject({ medianMs: 11, p95Ms: 20 });
  });

  it.each([0, -1, Number.NaN, Number.POSITIVE_INFINITY])("refuses size %s", (size) => {
    expect(() => createLatencyStats(size)).toThrow("maxEntries must be a positive integer");
  });

  it.each([
    [null, "—"],
    [Number.NaN, "—"],
    [999.4, "999 ms"],
    [1000, "1.00 s"],
    [2345, "2.35 s"],
  ])("formats %s as %s", (ms, text) => {
    expect(formatDuration(ms as number | null)).toBe(text);
  });

  it.each([
    [599, "Snappy"],
    [600, "Normal"],
    [1499, "Normal"],
    [1500, "Slower than usual"],
  ])("verdict at %i ms", (ms, verdict) => {
    expect(latencyVerdict(ms)).toBe(verdict);
  });
});
