import { describe, expect, it } from "vitest";
import { warmUpMicrophone } from "./microphone";

function fakeMicrophone() {
  const streams: { stopped: number }[] = [];
  const getUserMedia = async () => {
    const stream = { stopped: 0 };
    streams.push(stream);
    return { getTracks: () => [{ stop: () => stream.stopped++ }] } as unknown as MediaStream;
  };
  return { streams, getUserMedia };
}

describe("warmUpMicrophone", () => {
  it.each([
    ["one round", [false], 1],
    ["a second round when asked", [true, false], 2],
    ["never more than three", [true, true, true, true], 3],
  ])("%s, each on a microphone of its own, stopped before the next opens", async (_name, answers, rounds) => {
    const mic = fakeMicrophone();
    const seen: number[] = [];
    await warmUpMicrophone({
      getUserMedia: mic.getUserMedia,
      queryMicrophonePermission: null,
      warmCapture: async (_stream, round) => {
        expect(mic.streams.slice(0, -1).every((s) => s.stopped === 1)).toBe(true);
        seen.push(round);
        return answers[round];
      },
    });
    expect(seen).toEqual([...Array(rounds).keys()]);
    expect(mic.streams.map((s) => s.stopped)).toEqual(Array(rounds).fill(1));
  });

  it.each([
    ["prompt", false, 0],
    ["granted", false, 1],
    ["prompt", true, 1],
  ])("a permission of %s (origin granted by the shell: %s) opens the microphone %i time(s)", async (state, originGranted, opened) => {
    const mic = fakeMicrophone();
    await warmUpMicrophone({ getUserMedia: mic.getUserMedia, queryMicrophonePermission: async () => state, originGranted });
    expect(mic.streams).toHaveLength(opened);
  });

  it("a failing capture still stops the microphone", async () => {
    const mic = fakeMicrophone();
    await warmUpMicrophone({
      getUserMedia: mic.getUserMedia,
      queryMicrophonePermission: null,
      warmCapture: async () => {
        throw new Error("graph refused");
      },
    });
    expect(mic.streams.map((s) => s.stopped)).toEqual([1]);
  });
});
