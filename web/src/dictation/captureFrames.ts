// Where a capture's engine objects live. WebKitGTK keeps what it opened for a capture (the
// microphone's capture pipeline, the audio context's worklet thread and their descriptors) as long
// as the document it was made in, even after the tracks are stopped and the context is closed:
// made in the page, every dictation left them behind for good. So the captures make their streams
// and their context in a hidden frame of the page, and the frame is removed a moment after the
// last capture has let go of them; the document goes, and takes them with it. The encoder and
// everything else stay in the page.

import { createSharedAudioContext, type AudioContextFactory, type AudioContextLike, type IdleTimer, type SharedAudioContext } from "./audioGraph";
import { ownStreamStop, stopTracks, type GetUserMedia } from "./microphone";

export interface CaptureFrame {
  getUserMedia: GetUserMedia | null;
  /** Opens an audio context in the frame, or null where the engine has no Web Audio. */
  openContext: AudioContextFactory | null;
  /** Removes the frame; the engine lets go of everything made in it. */
  remove(): void;
}

export type OpenCaptureFrame = () => CaptureFrame;

export interface CaptureFramesOptions {
  /** How long a frame outlives its last capture, for one that follows at once. */
  idleCloseMs: number;
  timer: IdleTimer;
  /** How many microphone streams one frame opens before the next capture gets a new frame. */
  maxStreams: number;
}

export interface CaptureFrames {
  /** Opens the microphone in the frame of the captures (a new frame when none is held). */
  getUserMedia: GetUserMedia;
  /** Hands out the audio context of that frame; closing a handed-out context only lets go of it. */
  audioContextFactory: AudioContextFactory;
  /** Removes the frame now (the window goes away); a later use opens a new one. */
  dispose(): void;
}

interface Held {
  frame: CaptureFrame;
  context: SharedAudioContext | null;
  /** Captures holding a stream or a context of the frame. */
  users: number;
  /** Streams opened in the frame. */
  streams: number;
  idle: unknown;
  removed: boolean;
}

// The frame's removal closes its context: the shared context never closes it on a timer of its own.
const NEVER: IdleTimer = { setTimeout: () => null, clearTimeout: () => {} };

function noMicrophone(): Promise<MediaStream> {
  return Promise.reject(new DOMException("Microphone is not available", "NotFoundError"));
}

/**
 * One frame for the captures of a burst: opened by the first, removed `idleCloseMs` after the last
 * lets go, as the context was before (a running context hears the microphone within about 150 ms
 * where a fresh one took 0.5 to 2 s, and an idle one is a playback stream of the sound server).
 * A capture that follows within that time gets the same microphone stream and context, so a quick
 * run of dictations opens one capture pipeline, not one each: the engine gives those back only
 * with their context or document.
 */
export function createCaptureFrames(open: OpenCaptureFrame, options: CaptureFramesOptions): CaptureFrames {
  let held: Held | null = null;

  const remove = (h: Held) => {
    if (h.removed) return;
    h.removed = true;
    if (h.idle !== null) options.timer.clearTimeout(h.idle);
    h.idle = null;
    h.context?.dispose();
    h.context = null;
    h.frame.remove();
    if (held === h) held = null;
  };

  const hold = (forStream = false): Held => {
    if (held && forStream && held.streams >= options.maxStreams) {
      // retired: goes once its captures let go
      const old = held;
      held = null;
      if (old.users === 0) remove(old);
    }
    if (!held) held = { frame: open(), context: null, users: 0, streams: 0, idle: null, removed: false };
    const h = held;
    if (h.idle !== null) options.timer.clearTimeout(h.idle);
    h.idle = null;
    h.users++;
    return h;
  };

  const letGo = (h: Held) => {
    if (h.removed) return;
    h.users = Math.max(0, h.users - 1);
    if (h.users > 0 || h.idle !== null) return;
    if (held !== h) {
      remove(h);
      return;
    }
    h.idle = options.timer.setTimeout(() => {
      h.idle = null;
      if (h.users === 0) remove(h);
    }, options.idleCloseMs);
  };

  return {
    async getUserMedia(constraints) {
      const h = hold(true);
      h.streams++;
      let stream: MediaStream;
      try {
        stream = await (h.frame.getUserMedia ?? noMicrophone)(constraints);
      } catch (error) {
        letGo(h);
        throw error;
      }
      if (h.removed) {
        stopTracks(stream);
        return stream;
      }
      const own = stream;
      let stopped = false;
      ownStreamStop(own, () => {
        stopTracks(own);
        if (stopped) return;
        stopped = true;
        letGo(h);
      });
      return own;
    },
    audioContextFactory() {
      const h = hold();
      let handle: AudioContextLike;
      try {
        if (!h.context) {
          if (!h.frame.openContext) throw new Error("Web Audio is not available");
          h.context = createSharedAudioContext(h.frame.openContext, { timer: NEVER });
        }
        handle = h.context.factory();
      } catch (error) {
        letGo(h);
        throw error;
      }
      let closed = false;
      const own = Object.create(handle) as AudioContextLike & { close: () => Promise<void> };
      own.close = () => {
        if (!closed) {
          closed = true;
          void handle.close();
          letGo(h);
        }
        return Promise.resolve();
      };
      return own;
    },
    dispose() {
      if (held) remove(held);
    },
  };
}
