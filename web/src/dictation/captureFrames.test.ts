import { describe, expect, it } from "vitest";
import { CONTEXT_IDLE_CLOSE_MS } from "./audioGraph";
import { createCaptureFrames, type CaptureFrame } from "./captureFrames";
import { FakeAudioContext } from "./fakeAudio.testing";
import { FakeClock } from "./fakeClock.testing";
import { stopTracks } from "./microphone";

interface FakeFrame extends CaptureFrame {
  id: number;
  removed: number;
  contexts: FakeAudioContext[];
  streams: MediaStream[];
}

const fakeStream = () => {
  const track = {
    stopped: 0,
    readyState: "live",
    stop() {
      this.stopped++;
    },
  };
  return { getTracks: () => [track], track } as unknown as MediaStream & { track: { stopped: number } };
};

function setup(options: { micFails?: boolean; noAudio?: boolean } = {}) {
  const clock = new FakeClock();
  const frames: FakeFrame[] = [];
  const capture = createCaptureFrames(
    () => {
      const frame: FakeFrame = {
        id: frames.length,
        removed: 0,
        contexts: [],
        streams: [],
        getUserMedia: () => {
          if (options.micFails) return Promise.reject(new DOMException("denied", "NotAllowedError"));
          const stream = fakeStream();
          frame.streams.push(stream);
          return Promise.resolve(stream);
        },
        openContext: options.noAudio
          ? null
          : () => {
              const context = new FakeAudioContext();
              frame.contexts.push(context);
              return context;
            },
        remove: () => frame.removed++,
      };
      frames.push(frame);
      return frame;
    },
    { idleCloseMs: CONTEXT_IDLE_CLOSE_MS, timer: clock, maxStreams: 2 },
  );
  // each frame: [removed, contexts opened, contexts closed]
  const state = () => frames.map((f) => [f.removed, f.contexts.length, f.contexts.filter((c) => c.closed > 0).length]);
  return { clock, frames, capture, state };
}

const constraints = { audio: { echoCancellation: true } };

/** One dictation: its stream, a context it lets go of at the stop, then its tracks. */
async function dictate(t: ReturnType<typeof setup>) {
  const stream = (await t.capture.getUserMedia(constraints)) as ReturnType<typeof fakeStream>;
  const recording = t.capture.audioContextFactory();
  const detector = t.capture.audioContextFactory();
  await recording.close();
  await detector.close();
  await detector.close(); // a second close of one user counts once
  return stream;
}

describe("capture frames", () => {
  it("a dictation's stream and context live in a frame that goes a moment after the last capture lets go", async () => {
    const t = setup();
    const stream = await dictate(t);
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS * 3);
    expect(t.state()).toEqual([[0, 1, 0]]); // the microphone is still held: its frame stays
    stopTracks(stream);
    expect(stream.track.stopped).toBe(1); // the tracks stop at once
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS - 1);
    expect(t.state()).toEqual([[0, 1, 0]]);
    t.clock.advance(1);
    expect(t.state()).toEqual([[1, 1, 1]]);
    expect(t.clock.pending()).toBe(0);

    // the next capture opens a frame of its own
    await t.capture.getUserMedia(constraints);
    expect(t.frames).toHaveLength(2);
  });

  it("dictations that follow at once share a running context, and a frame opens only so many streams", async () => {
    const t = setup(); // two streams a frame
    for (let i = 0; i < 5; i++) {
      stopTracks(await dictate(t));
      t.clock.advance(CONTEXT_IDLE_CLOSE_MS - 1);
    }
    // the first two shared a frame, removed as the third opened its own; the fifth is in the third
    expect(t.frames.map((f) => f.streams.length)).toEqual([2, 2, 1]);
    expect(t.state()).toEqual([
      [1, 1, 1],
      [1, 1, 1],
      [0, 1, 0],
    ]);
    t.clock.advance(1);
    expect(t.state()[2]).toEqual([1, 1, 1]);
  });

  it("a frame retired while a capture still holds it goes when that capture lets go", async () => {
    const t = setup();
    const first = await dictate(t);
    stopTracks(await dictate(t));
    const third = await dictate(t); // the first still holds the first frame
    expect(t.state()[0]).toEqual([0, 1, 0]);
    stopTracks(first);
    expect(t.state()[0]).toEqual([1, 1, 1]);
    stopTracks(third);
  });

  it("a refused microphone keeps the frame only for the moment", async () => {
    const t = setup({ micFails: true });
    await expect(t.capture.getUserMedia(constraints)).rejects.toThrow("denied");
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS);
    expect(t.state()).toEqual([[1, 0, 0]]);
  });

  it("the window going away removes the frame; what the old captures let go of later changes nothing", async () => {
    const t = setup();
    const stream = (await t.capture.getUserMedia(constraints)) as ReturnType<typeof fakeStream>;
    const context = t.capture.audioContextFactory();
    t.capture.dispose();
    expect(t.state()).toEqual([[1, 1, 1]]);
    stopTracks(stream);
    expect(stream.track.stopped).toBe(1);
    await context.close();
    expect(t.frames).toHaveLength(1);
    expect(t.clock.pending()).toBe(0);
  });

  it("an engine without Web Audio refuses the context", () => {
    const t = setup({ noAudio: true });
    expect(() => t.capture.audioContextFactory()).toThrow();
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS);
    expect(t.state()).toEqual([[1, 0, 0]]);
  });
});
