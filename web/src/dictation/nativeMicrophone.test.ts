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
function setup(options: { openFails?: string } = {}) {
  const handlers = new Map<string, (event: ShellEvent<unknown>) => void>();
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
      handlers.set(event, handler);
      return () => handlers.delete(event);
    }) as never,
  });
  const emit = (event: string, payload: unknown) => handlers.get(event)?.({ event, id: 0, payload });
  const audio = (seq: number, samples: number[]) => emit("murvo:microphone-audio", { id: 7, seq, samples: base64Of(samples) });
  return {
    mic,
    calls,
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
});
