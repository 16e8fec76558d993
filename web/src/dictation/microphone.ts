// Opening the microphone: the constraints every dictation uses, the warm-up, the MIME type choice.

export type GetUserMedia = (constraints: MediaStreamConstraints) => Promise<MediaStream>;

/**
 * WebKitGTK reports a rate of 0 and records an empty blob unless a rate is asked for;
 * 16 kHz records cleanly from both 44.1 and 48 kHz sources.
 */
export const microphoneConstraints: MediaStreamConstraints = {
  audio: { noiseSuppression: true, echoCancellation: true, autoGainControl: true, sampleRate: 16000 },
};

export function defaultGetUserMedia(): GetUserMedia | null {
  if (typeof navigator === "undefined" || !navigator.mediaDevices?.getUserMedia) return null;
  return (constraints) => navigator.mediaDevices.getUserMedia(constraints);
}

export function stopTracks(stream: MediaStream | null | undefined) {
  if (!stream) return;
  try {
    for (const track of stream.getTracks()) {
      try {
        track.stop();
      } catch {
        // already ended
      }
    }
  } catch {
    // not a real stream
  }
}

/** Chromium records webm; WebKitGTK records only mp4/AAC. Empty means the engine's default. */
export function pickRecorderMimeType(isTypeSupported: ((type: string) => boolean) | undefined): string {
  if (!isTypeSupported) return "";
  for (const type of ["audio/webm", "audio/mp4"]) {
    try {
      if (isTypeSupported(type)) return type;
    } catch {
      // treat as unsupported
    }
  }
  return "";
}

export interface WarmUpDeps {
  getUserMedia: GetUserMedia | null;
  /** The Permissions API's microphone state, or null where the API does not exist. */
  queryMicrophonePermission: (() => Promise<string>) | null;
  /**
   * Inside the desktop shell our origin is granted whatever the Permissions API answers
   * (WebKitGTK answers "prompt"), so the warm-up never prompts there.
   */
  originGranted?: boolean;
}

export function defaultQueryMicrophonePermission(): (() => Promise<string>) | null {
  if (typeof navigator === "undefined" || !navigator.permissions?.query) return null;
  return async () => (await navigator.permissions.query({ name: "microphone" as PermissionName })).state;
}

/**
 * Opens the microphone and stops every track at once, so the first dictation does not wait for
 * the engine's device set-up; never prompts, and nothing listens.
 */
export async function warmUpMicrophone(deps: WarmUpDeps): Promise<void> {
  if (!deps.getUserMedia) return;
  try {
    if (!deps.originGranted && deps.queryMicrophonePermission) {
      const state = await deps.queryMicrophonePermission();
      if (state !== "granted") return;
    }
    stopTracks(await deps.getUserMedia(microphoneConstraints));
  } catch {
    // a warm-up is only an optimisation
  }
}

/** The microphone error's remedy: open and close again; rejects with the platform's error. */
export async function probeMicrophone(getUserMedia: GetUserMedia | null): Promise<void> {
  if (!getUserMedia) throw new DOMException("Microphone is not available", "NotFoundError");
  stopTracks(await getUserMedia(microphoneConstraints));
}

/**
 * Calls `onEnded` once when the engine ends the stream's track (its device went away); the
 * answer stops listening. Exact digital zeros are no such end: a muted source, a noise gate or
 * an echo canceller gives them while the user is quiet, and a dead stream the engine keeps
 * "live" gives them too; either way the dictation goes on until the user stops it.
 */
export function onTrackEnded(stream: MediaStream, onEnded: () => void): () => void {
  let listening = true;
  const ended = () => {
    if (!listening) return;
    listening = false;
    onEnded();
  };
  const tracks = (() => {
    try {
      return stream.getTracks();
    } catch {
      return [];
    }
  })();
  for (const track of tracks) track.addEventListener?.("ended", ended);
  return () => {
    listening = false;
    for (const track of tracks) track.removeEventListener?.("ended", ended);
  };
}
