import { describe, expect, it } from "vitest";
import type { ShellEvent } from "../shell/bridge";
import { connectCaptureGraph } from "./audioGraph";
import { stopTracks } from "./microphone";
import { NATIVE_SAMPLE_RATE, createNativeMicrophone } from "./nativeMicrophone";
import { createWholeRecording } from "./wholeRecording";
import { floatTo16Bit } from "./wavEncoding";

function base64Of(samples: number[]): string {
  const bytes = new Uint8Array(new Float32Array(samples).buffer);
  return btoa(String.fromCharCode(...bytes));
}

/** A native core that answers the microphone commands and sends the events the test asks for. */
function setup(options: { openFails?: string; listenFails?: string[] } = {}) {
  const handlers = new Map<string, (event: ShellEvent<unknown>) => void>();
  const listens: string[] = [];
  const calls: [string, Record<string, unknown> | undefined][] = [];
  let drainAnswer: { seq: number; samples: string } = { seq: 0, samples: "" };
  let onOpen: (() => void) | null = null;
  const mic = createNativeMicrophone({
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === "murvo_microphone_open") {
        if (options.openFails) throw options.openFails;
        onOpen?.();
        return { id: 7, sampleRate: NATIVE_SAMPLE_RATE };
      }
      if (cmd === "murvo_microphone_drain") return drainAnswer;
      return null;
    },
    listen: (async (event: string, handler: (event: ShellEvent<unknown>) => void) => {
      listens.push(event);
      if (options.listenFails?.includes(event)) throw `no listener for ${event}`;
      if (handlers.has(event)) throw new Error(`a second handler of ${event}`);
      handlers.set(event, handler);
      return () => handlers.delete(event);
    }) as never,
  });
  const emit = (event: string, payload: unknown) => handlers.get(event)?.({ event, id: 0, payload });
  const audio = (seq: number, samples: number[]) => emit("murvo:microphone-audio", { id: 7, seq, samples: base64Of(samples) });
  return {
    mic,
    calls,
    handlers,
    listens,
    failListens: (events: string[]) => (options.listenFails = events),
    audio,
    emit,
    drainWith: (answer: typeof drainAnswer) => (drainAnswer = answer),
    beforeOpenAnswers: (fn: () => void) => (onOpen = fn),
  };
}

describe("native microphone", () => {
  it("a whole recording gets every sample in order, those that overtook the open and those the stop drains", async () => {
    const t = setup();
    t.beforeOpenAnswers(() => t.audio(1, [0.5, 0.25])); // the first event beats the open's answer
    const stream = await t.mic.getUserMedia({ audio: true });
    const recording = createWholeRecording(stream, { audioContextFactory: t.mic.audioContextFactory });
    expect(await recording.start()).toBe(true);
    t.audio(2, [0.125]);
    t.audio(2, [0.125]); // a repeat is dropped
    t.drainWith({ seq: 3, samples: base64Of([-0.5]) });
    const finished = recording.finish();
    // batches on their way when the drain is asked: the one it counts, then one captured after it
    t.audio(3, [0.75]);
    t.audio(4, [0.875]);
    const wav = new Int16Array(await (await finished).slice(44).arrayBuffer());
    expect(Array.from(wav)).toEqual(Array.from(new Float32Array([0.5, 0.25, 0.125, 0.75, -0.5, 0.875]), floatTo16Bit));
    expect(t.calls.map(([cmd]) => cmd)).toEqual(["murvo_microphone_open", "murvo_microphone_drain"]);
    stopTracks(stream);
    expect(t.calls.at(-1)).toEqual(["murvo_microphone_close", { id: 7 }]);
  });

  it("the silence detector's analyser and a script processor read the same samples", async () => {
    const t = setup();
    const stream = await t.mic.getUserMedia({ audio: true });
    const context = t.mic.audioContextFactory();
    const analyser = context.createAnalyser();
    analyser.fftSize = 4;
    const blocks: number[][] = [];
    const graph = connectCaptureGraph(context, stream, (samples) => blocks.push(Array.from(samples)));
    context.createMediaStreamSource(stream).connect(analyser);
    t.audio(1, [0.5, 0.5, 0.25]);
    t.audio(2, [0.125, 0.125]);
    const read = new Float32Array(4);
    analyser.getFloatTimeDomainData(read);
    expect(Array.from(read)).toEqual([0.5, 0.25, 0.125, 0.125]);
    expect(blocks).toEqual([
      [0.5, 0.5, 0.25],
      [0.125, 0.125],
    ]);
    graph.release();
    t.audio(3, [1]);
    expect(blocks).toHaveLength(2);
  });

  it("a lost microphone ends the track as the engine would; a refused one fails the open as the engine would", async () => {
    const t = setup();
    const stream = await t.mic.getUserMedia({ audio: true });
    const ended: string[] = [];
    stream.getTracks()[0].addEventListener("ended", () => ended.push("ended"));
    t.emit("murvo:microphone-ended", { id: 7, error: "the device associated with the stream is no longer available" });
    expect(ended).toEqual(["ended"]);
    expect(stream.getTracks()[0].readyState).toBe("ended");

    const refused = setup({ openFails: "Could not open the microphone: no default microphone available" });
    await expect(refused.mic.getUserMedia({ audio: true })).rejects.toMatchObject({ name: "NotFoundError" });
  });

  it("a recording on the core's capture keeps every run of zeros: a short word on a gated microphone uploads the time recorded", async () => {
    const t = setup();
    const stream = await t.mic.getUserMedia({ audio: true });
    const recording = createWholeRecording(stream, { audioContextFactory: t.mic.audioContextFactory });
    expect(await recording.start()).toBe(true);
    // 40-ms batches: 0.3 s of a word, then the gate's exact zeros to 2.5 s
    const word = Array.from({ length: 640 }, (_, i) => 0.5 * Math.sin(i / 3));
    const zeros = new Array(640).fill(0);
    for (let seq = 1; seq <= 62; seq++) t.audio(seq, seq <= 8 ? word : zeros);
    t.drainWith({ seq: 62, samples: base64Of(new Array(320).fill(0)) });
    const wav = new Int16Array(await (await recording.finish()).slice(44).arrayBuffer());
    expect(wav.length).toBe(62 * 640 + 320);
    expect(Array.from(wav.subarray(0, 640))).toEqual(word.map(floatTo16Bit));
    expect(wav.subarray(8 * 640).every((s) => s === 0)).toBe(true);
  });

  it("after the stream's end the analyser reads silence, not the last sound", async () => {
    for (const end of ["lost", "stopped"] as const) {
      const t = setup();
      const stream = await t.mic.getUserMedia({ audio: true });
      const context = t.mic.audioContextFactory();
      const analyser = context.createAnalyser();
      analyser.fftSize = 4;
      context.createMediaStreamSource(stream).connect(analyser);
      t.audio(1, [0.5, 0.5, 0.5, 0.5]);
      if (end === "lost") t.emit("murvo:microphone-ended", { id: 7 });
      else stopTracks(stream);
      const read = new Float32Array(4).fill(1);
      analyser.getFloatTimeDomainData(read);
      expect(Array.from(read), end).toEqual([0, 0, 0, 0]);
    }
  });

  it.each([
    ["the audio events", ["murvo:microphone-audio"]],
    ["the ended event", ["murvo:microphone-ended"]],
    ["both", ["murvo:microphone-audio", "murvo:microphone-ended"]],
  ])("a failed listen for %s fails that open as the engine would, and the next open listens again", async (_name, failing) => {
    const t = setup({ listenFails: failing });
    await expect(t.mic.getUserMedia({ audio: true })).rejects.toMatchObject({ name: "NotReadableError" });
    expect(t.calls).toEqual([]);
    // the listen that took is let go of, so the retry holds one handler of each
    expect([...t.handlers.keys()]).toEqual([]);
    t.failListens([]);
    const stream = await t.mic.getUserMedia({ audio: true });
    expect([...t.handlers.keys()].sort()).toEqual(["murvo:microphone-audio", "murvo:microphone-ended"]);
    const blocks: number[][] = [];
    connectCaptureGraph(t.mic.audioContextFactory(), stream, (samples) => blocks.push(Array.from(samples)));
    t.audio(1, [0.25]);
    expect(blocks).toEqual([[0.25]]);
    // listened once for good: a later open asks no more
    const listened = t.listens.length;
    stopTracks(stream);
    await t.mic.getUserMedia({ audio: true });
    expect(t.listens).toHaveLength(listened);
  });
});
