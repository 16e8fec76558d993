import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeAudioContext } from "../dictation/fakeAudio.testing";
import type { TranscribeRequest } from "../dictation/transcribeBridge";
import { COMPOSE_RECORDING_CANCELLED, NO_AUDIO_CAPTURED, createComposeRecorder } from "./composeRecorder";

const request: Omit<TranscribeRequest, "blob"> = {
  mode: "transcribe_only",
  inputLanguage: "auto",
  targetLanguage: "English",
  copyToClipboard: false,
  backendUrl: "http://127.0.0.1:9",
  authToken: "tok",
  customDictionary: "",
  transcriptionModel: "auto",
  storeHistory: false,
};

function setup(options: { micFails?: unknown; failOn?: FakeAudioContext["failOn"]; holdMic?: boolean } = {}) {
  const contexts: FakeAudioContext[] = [];
  const stopped = { count: 0 };
  const stream = { getTracks: () => [{ stop: () => stopped.count++ }] } as unknown as MediaStream;
  const sent: Array<{ type: string; size: number; dataBytes: number }> = [];
  let openMic: () => void = () => {};
  const getUserMedia = vi.fn((constraints: MediaStreamConstraints) => {
    expect(constraints).toEqual({ audio: true });
    if (options.micFails) return Promise.reject(options.micFails);
    if (options.holdMic) return new Promise<MediaStream>((r) => (openMic = () => r(stream)));
    return Promise.resolve(stream);
  });
  const transcribe = vi.fn(async (r: TranscribeRequest) => {
    const bytes = new Uint8Array(await r.blob.arrayBuffer());
    sent.push({ type: r.blob.type, size: bytes.length, dataBytes: new DataView(bytes.buffer).getUint32(40, true) });
    expect({ ...r, blob: undefined }).toEqual({ ...request, blob: undefined });
    return { text: "  the goal  " };
  });
  const recorder = createComposeRecorder({
    request,
    transcribe,
    getUserMedia,
    audioContextFactory: () => {
      const c = new FakeAudioContext(16000);
      if (contexts.length === 0) c.failOn = options.failOn ?? null;
      contexts.push(c);
      return c;
    },
  });
  const capture = () => contexts[0];
  const analyser = () => contexts[1]?.analysers[0];
  const feed = (seconds: number, value = 0.3) => {
    const block = new Float32Array(4096).fill(value);
    for (let n = Math.round(seconds * 16000); n > 0; n -= 4096) capture().processors[0].deliver(n >= 4096 ? block : block.subarray(0, n));
  };
  return { recorder, transcribe, sent, stopped, feed, analyser, contexts, openMic: () => openMic() };
}

describe("composeRecorder", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("records until 1.5 s of silence and sends the WAV through the bridge", async () => {
    const s = setup();
    await vi.advanceTimersByTimeAsync(0);
    s.analyser()!.level = 0.3;
    s.feed(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.transcribe).not.toHaveBeenCalled();
    s.analyser()!.level = 0;
    await vi.advanceTimersByTimeAsync(1600);
    await expect(s.recorder.transcript).resolves.toBe("  the goal  ");
    expect(s.sent).toEqual([{ type: "audio/wav", size: 44 + 2 * 16000 * 2, dataBytes: 2 * 16000 * 2 }]);
    expect(s.stopped.count).toBe(1);
    expect(s.contexts.every((c) => c.closed === 1)).toBe(true);
  });

  it("cuts a recording at 60 s and sends only the newest 60 s of sound", async () => {
    const s = setup();
    await vi.advanceTimersByTimeAsync(0);
    s.analyser()!.level = 0.3;
    s.feed(70);
    await vi.advanceTimersByTimeAsync(59_900);
    expect(s.transcribe).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    await s.recorder.transcript;
    expect(s.sent[0].dataBytes).toBe(60 * 16000 * 2);
  });

  it("nothing heard but the room's noise: no audio captured, nothing sent", async () => {
    const s = setup();
    await vi.advanceTimersByTimeAsync(0);
    s.analyser()!.level = 0.001;
    s.feed(3, 0.001);
    await vi.advanceTimersByTimeAsync(3000);
    await expect(s.recorder.transcript).rejects.toThrow(NO_AUDIO_CAPTURED);
    expect(s.transcribe).not.toHaveBeenCalled();
    expect(s.stopped.count).toBe(1);
  });

  it.each([
    ["the microphone is refused", { micFails: new DOMException("denied", "NotAllowedError") }, "denied", 0],
    ["the capture does not start", { failOn: "processor" as const }, "no processor", 1],
  ])("%s: the transcript rejects and every track stops", async (_name, options, message, tracksStopped) => {
    const s = setup(options);
    await expect(s.recorder.transcript).rejects.toThrow(message);
    expect(s.stopped.count).toBe(tracksStopped);
    await vi.advanceTimersByTimeAsync(70_000);
    expect(s.transcribe).not.toHaveBeenCalled();
  });

  it("cancel drops the audio and rejects; a cancel while the microphone opens still stops its tracks", async () => {
    const s = setup();
    await vi.advanceTimersByTimeAsync(0);
    s.feed(2);
    s.recorder.cancel();
    s.recorder.stop();
    await expect(s.recorder.transcript).rejects.toThrow(COMPOSE_RECORDING_CANCELLED);
    expect(s.transcribe).not.toHaveBeenCalled();
    expect(s.stopped.count).toBe(1);

    const held = setup({ holdMic: true });
    held.recorder.cancel();
    await expect(held.recorder.transcript).rejects.toThrow(COMPOSE_RECORDING_CANCELLED);
    held.openMic();
    await vi.advanceTimersByTimeAsync(0);
    expect(held.stopped.count).toBe(1);
    expect(held.contexts).toHaveLength(0);
  });

  it("a microphone whose first samples come late (digital zeros) is waited for", async () => {
    const s = setup();
    await vi.advanceTimersByTimeAsync(0);
    s.feed(6, 0);
    await vi.advanceTimersByTimeAsync(6000);
    expect(s.transcribe).not.toHaveBeenCalled();
    const analyser = () => s.contexts[s.contexts.length - 1].analysers[0];
    analyser().level = 0.3;
    s.feed(2);
    await vi.advanceTimersByTimeAsync(2000);
    analyser().level = 0;
    await vi.advanceTimersByTimeAsync(2400);
    await expect(s.recorder.transcript).resolves.toBe("  the goal  ");
    expect(s.stopped.count).toBe(1);
    expect(s.contexts.every((c) => c.closed === 1)).toBe(true);
  });

  it("stop finishes at once with what was heard", async () => {
    const s = setup();
    await vi.advanceTimersByTimeAsync(0);
    s.feed(1);
    s.recorder.stop();
    await expect(s.recorder.transcript).resolves.toBe("  the goal  ");
    expect(s.sent[0].dataBytes).toBe(16000 * 2);
  });
});
