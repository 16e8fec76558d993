// The page's own capture pieces: its microphone and audio contexts, each capture's made in a
// frame of its own (see captureFrames), and the audio-thread tap of those contexts.
import { CONTEXT_IDLE_CLOSE_MS, globalIdleTimer, type AudioContextFactory, type AudioContextLike, type PcmTapLike } from "./audioGraph";
import { createCaptureFrames, type CaptureFrame, type CaptureFrames } from "./captureFrames";
import type { GetUserMedia } from "./microphone";

interface CaptureWindow {
  AudioContext?: typeof AudioContext;
  AudioWorkletNode?: typeof AudioWorkletNode;
  navigator?: Navigator;
}

// A frame's objects are of the frame's realm: a type test by constructor would fail across it.
const isFloat32Array = (value: unknown): value is Float32Array => Object.prototype.toString.call(value) === "[object Float32Array]";

const tapModules = new WeakMap<AudioContext, Promise<boolean>>();

function loadTapModule(context: AudioContext): Promise<boolean> {
  let loaded = tapModules.get(context);
  if (!loaded) {
    loaded = context.audioWorklet.addModule(new URL("./pcmTap.worklet.js", import.meta.url).href).then(
      () => true,
      () => false,
    );
    tapModules.set(context, loaded);
  }
  return loaded;
}

function createWorkletTap(context: AudioContext, Node: typeof AudioWorkletNode | undefined): Promise<PcmTapLike | null> {
  if (!context.audioWorklet || typeof Node === "undefined") return Promise.resolve(null);
  return loadTapModule(context).then((ok) => {
    if (!ok) return null;
    const node = new Node(context, "murvo-pcm-tap", { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
    let flushed: (() => void)[] = [];
    const tap: PcmTapLike = {
      node,
      onblock: null,
      connect: (destination) => node.connect(destination as AudioNode),
      disconnect: () => {
        node.port.onmessage = null;
        node.disconnect();
        flushed.forEach((done) => done());
        flushed = [];
      },
      flush: () =>
        new Promise<void>((resolve) => {
          flushed.push(resolve);
          node.port.postMessage("flush");
        }),
    };
    node.port.onmessage = (event: MessageEvent) => {
      if (event.data === "flushed") {
        const done = flushed.shift();
        done?.();
      } else if (event.data && isFloat32Array(event.data.samples)) {
        tap.onblock?.(event.data.samples, typeof event.data.end === "number" ? event.data.end : undefined);
      }
    };
    return tap;
  });
}

function contextFactoryOf(win: CaptureWindow): AudioContextFactory | null {
  const Context = win.AudioContext;
  if (typeof Context !== "function") return null;
  return () => {
    const context = new Context();
    // the tap's module loads while the microphone opens
    if (context.audioWorklet && typeof win.AudioWorkletNode !== "undefined") void loadTapModule(context);
    return Object.assign(context, { createPcmTap: () => createWorkletTap(context, win.AudioWorkletNode) }) as unknown as AudioContextLike;
  };
}

function getUserMediaOf(win: CaptureWindow): GetUserMedia | null {
  const devices = win.navigator?.mediaDevices;
  if (!devices?.getUserMedia) return null;
  return (constraints) => devices.getUserMedia(constraints);
}

/**
 * A hidden same-origin frame (its first, empty document: no navigation, no fetch), or the page
 * itself where no frame can be made or it lacks what the page has (then nothing is given back
 * early, which is no worse than before).
 */
export function openPageCaptureFrame(): CaptureFrame {
  const page = globalThis as unknown as CaptureWindow;
  let element: HTMLIFrameElement | null = null;
  let win: CaptureWindow = page;
  if (typeof document !== "undefined" && document.body) {
    element = document.createElement("iframe");
    // out of sight but rendered: the engine may hold back a frame that is not displayed
    element.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;border:0;opacity:0;pointer-events:none";
    element.tabIndex = -1;
    element.setAttribute("aria-hidden", "true");
    document.body.appendChild(element);
    const frameWindow = element.contentWindow as unknown as CaptureWindow | null;
    const usable =
      frameWindow &&
      (typeof frameWindow.AudioContext === "function" || typeof page.AudioContext !== "function") &&
      (!!frameWindow.navigator?.mediaDevices?.getUserMedia || !page.navigator?.mediaDevices?.getUserMedia);
    if (usable) {
      win = frameWindow;
    } else {
      element.remove();
      element = null;
    }
  }
  return {
    getUserMedia: getUserMediaOf(win),
    openContext: contextFactoryOf(win),
    remove: () => {
      element?.remove();
      element = null;
    },
  };
}

/**
 * The streams a frame opens before a capture gets a new frame. Each keeps its capture pipeline
 * (about 6 threads and 4 descriptors) until its frame goes; a frame reused at once keeps its
 * context running, which hears a new microphone within about 150 ms where a new one took a second.
 */
export const FRAME_MAX_STREAMS = 3;

let pageFrames: CaptureFrames | null = null;

function frames(): CaptureFrames {
  pageFrames ??= createCaptureFrames(openPageCaptureFrame, { idleCloseMs: CONTEXT_IDLE_CLOSE_MS, timer: globalIdleTimer, maxStreams: FRAME_MAX_STREAMS });
  return pageFrames;
}

/** Every capture of the page running at the same time shares one context, in their frame. */
export const defaultAudioContextFactory: AudioContextFactory = () => frames().audioContextFactory();

/** The page's microphone, opened in the frame of the capture under way; null without one. */
export function defaultGetUserMedia(): GetUserMedia | null {
  const page = globalThis as unknown as CaptureWindow;
  if (!page.navigator?.mediaDevices?.getUserMedia) return null;
  return (constraints) => frames().getUserMedia(constraints);
}

/** Removes the page's capture frames now (the window goes away). */
export function disposePageAudioContext(): void {
  pageFrames?.dispose();
}
