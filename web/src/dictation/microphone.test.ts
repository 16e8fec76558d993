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
    ["prompt", false, 0],
    ["granted", false, 1],
    ["prompt", true, 1],
  ])("a permission of %s (origin granted by the shell: %s) opens the microphone %i time(s), stopped at once", async (state, originGranted, opened) => {
    const mic = fakeMicrophone();
    await warmUpMicrophone({ getUserMedia: mic.getUserMedia, queryMicrophonePermission: async () => state, originGranted });
    expect(mic.streams).toEqual(Array(opened).fill({ stopped: 1 }));
  });

  it("a refused microphone or permission query is ignored", async () => {
    await expect(
      warmUpMicrophone({ getUserMedia: async () => Promise.reject(new DOMException("no", "NotAllowedError")), queryMicrophonePermission: null }),
    ).resolves.toBeUndefined();
    await expect(
      warmUpMicrophone({ getUserMedia: fakeMicrophone().getUserMedia, queryMicrophonePermission: async () => Promise.reject(new Error("no api")) }),
    ).resolves.toBeUndefined();
  });
});
