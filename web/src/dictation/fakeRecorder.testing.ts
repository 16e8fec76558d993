import type { MediaRecorderLike } from "./recordingController";

/** Stops synchronously (state) and delivers its data and stop event on a microtask, as engines do. */
export class FakeRecorder implements MediaRecorderLike {
  state = "inactive";
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  constructor(
    readonly mimeType: string,
    private bytes: () => number,
  ) {}
  start() {
    this.state = "recording";
  }
  stop() {
    if (this.state === "inactive") return;
    this.state = "inactive";
    queueMicrotask(() => {
      this.ondataavailable?.({ data: new Blob([new Uint8Array(this.bytes())], { type: this.mimeType }) });
      this.onstop?.();
    });
  }
}

export function fakeMicStream(onStop: () => void = () => {}): MediaStream {
  return { getTracks: () => [{ stop: onStop }] } as unknown as MediaStream;
}
