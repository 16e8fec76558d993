import { describe, expect, it } from "vitest";
import { CONTEXT_IDLE_CLOSE_MS, createSharedAudioContext } from "./audioGraph";
import { FakeAudioContext } from "./fakeAudio.testing";
import { FakeClock } from "./fakeClock.testing";

function setup(maxStreams?: number) {
  const clock = new FakeClock();
  const opened: FakeAudioContext[] = [];
  const shared = createSharedAudioContext(
    () => {
      const context = new FakeAudioContext(48000);
      opened.push(context);
      return context;
    },
    { timer: clock, maxStreams },
  );
  const open = () => shared.factory();
  const closedOf = () => opened.map((c) => c.closed);
  return { clock, opened, shared, open, closedOf };
}

describe("shared audio context", () => {
  it("lives while a capture holds it and closes a moment after the last lets go, never suspended", async () => {
    const t = setup();
    const recording = t.open();
    const detector = t.open();
    expect(t.opened).toHaveLength(1);
    await recording.close();
    await recording.close(); // a second close of the same user counts once
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS * 5);
    expect(t.closedOf()).toEqual([0]);
    await detector.close();
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS - 1);
    expect(t.closedOf()).toEqual([0]);
    t.clock.advance(1);
    expect(t.closedOf()).toEqual([1]);
    expect(t.clock.pending()).toBe(0);

    // the next capture opens a context of its own
    const next = t.open();
    expect(t.opened).toHaveLength(2);
    expect(next.sampleRate).toBe(48000);
    await next.close();
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS);
    expect(t.closedOf()).toEqual([1, 1]);
  });

  it("a capture that starts before the idle close reuses the running context", async () => {
    const t = setup();
    await t.open().close();
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS - 10);
    const again = t.open();
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS * 3);
    expect(t.opened).toHaveLength(1);
    expect(t.closedOf()).toEqual([0]);
    await again.close();
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS);
    expect(t.closedOf()).toEqual([1]);
  });

  it("a user of a context that was disposed meanwhile does not close its successor", async () => {
    const t = setup();
    const old = t.open();
    t.shared.dispose();
    expect(t.closedOf()).toEqual([1]);
    const fresh = t.open();
    await old.close();
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS * 2);
    expect(t.closedOf()).toEqual([1, 0]);
    await fresh.close();
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS);
    expect(t.closedOf()).toEqual([1, 1]);
  });

  it("the users of one stream share one source node, and a new context gets a new one", async () => {
    const t = setup();
    const stream = {} as MediaStream;
    const a = t.open();
    const b = t.open();
    const first = a.createMediaStreamSource(stream);
    const second = b.createMediaStreamSource(stream);
    first.connect("tap");
    second.connect("analyser");
    expect(t.opened[0].sources).toHaveLength(1);
    expect(t.opened[0].sources[0].connected).toEqual(["tap", "analyser"]);
    first.disconnect();
    expect(t.opened[0].sources[0].detached).toEqual(["tap"]);
    second.disconnect();
    expect(t.opened[0].sources[0].detached).toEqual(["tap", "analyser"]);
    await a.close();
    await b.close();
    t.clock.advance(CONTEXT_IDLE_CLOSE_MS);
    t.open().createMediaStreamSource(stream);
    expect(t.opened[1].sources).toHaveLength(1);
  });

  it("a quick run of dictations takes so many streams per context, which then closes with its last capture", async () => {
    const t = setup(2);
    const dictate = async () => {
      const recording = t.open();
      const detector = t.open();
      const stream = {} as MediaStream;
      recording.createMediaStreamSource(stream).connect("tap");
      detector.createMediaStreamSource(stream).connect("analyser");
      await detector.close();
      await recording.close();
      t.clock.advance(CONTEXT_IDLE_CLOSE_MS - 1); // the next one follows at once
    };
    await dictate();
    expect(t.closedOf()).toEqual([0]);
    await dictate();
    // the second stream's pipeline goes with the context, without waiting for a pause
    expect(t.closedOf()).toEqual([1]);
    await dictate();
    expect(t.closedOf()).toEqual([1, 0]);
    expect(t.opened.map((c) => c.sources.length)).toEqual([2, 1]);
    t.clock.advance(1);
    expect(t.closedOf()).toEqual([1, 1]);
    expect(t.clock.pending()).toBe(0);
  });
});
