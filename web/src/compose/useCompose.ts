// The main window's compose state: whether the dialog is open, the running compose recording
// (which drives tray and indicator like a dictation), and the dialog's record, compose and
// accept callbacks.
import { useCallback, useEffect, useRef, useState } from "react";
import type { AudioContextFactory } from "../dictation/audioGraph";
import type { GetUserMedia } from "../dictation/microphone";
import type { TranscribeFn } from "../dictation/transcribeBridge";
import type { TransformClient } from "../rewrite/transformClient";
import { createComposeRecorder, type ComposeRecorder } from "./composeRecorder";

export const COMPOSE_UNAVAILABLE = "Compose is unavailable. Check your connection and try again.";

export interface ComposeSettings {
  inputLanguage: string;
  transcriptionModel: string;
  backendUrl: string;
}

export interface ComposeDeps {
  transcribe: TranscribeFn;
  getUserMedia: GetUserMedia | null;
  audioContextFactory?: AudioContextFactory;
  /** Read when a recording starts. */
  settings: () => ComposeSettings;
  sessionToken: () => string;
  /** The dictionary prompt of the stored terms. */
  dictionaryPrompt: () => string;
  transformClient: () => TransformClient | null;
  /** The accepted text becomes the transcript, now, with no History item. */
  setTranscript: (text: string, createdAt: string, historyItemId: null) => void;
  now?: () => number;
}

export interface Compose {
  composeOpen: boolean;
  composeRecording: boolean;
  openCompose(): void;
  closeCompose(): void;
  record(): Promise<string>;
  compose(goal: string, content: string): Promise<string>;
  accept(text: string): void;
}

export function useCompose(deps: ComposeDeps): Compose {
  const [composeOpen, setComposeOpen] = useState(false);
  const [composeRecording, setComposeRecording] = useState(false);
  const recorder = useRef<ComposeRecorder | null>(null);
  const latest = useRef(deps);
  latest.current = deps;

  const openCompose = useCallback(() => setComposeOpen(true), []);

  const closeCompose = useCallback(() => {
    recorder.current?.cancel();
    recorder.current = null;
    setComposeRecording(false);
    setComposeOpen(false);
  }, []);

  const record = useCallback(async () => {
    const d = latest.current;
    const s = d.settings();
    const current = createComposeRecorder({
      request: {
        mode: "transcribe_only",
        inputLanguage: s.inputLanguage,
        targetLanguage: "English",
        copyToClipboard: false,
        backendUrl: s.backendUrl,
        authToken: d.sessionToken(),
        customDictionary: d.dictionaryPrompt(),
        transcriptionModel: s.transcriptionModel,
        storeHistory: false,
      },
      transcribe: d.transcribe,
      getUserMedia: d.getUserMedia,
      audioContextFactory: d.audioContextFactory,
    });
    recorder.current?.cancel();
    recorder.current = current;
    setComposeRecording(true);
    try {
      return await current.transcript;
    } finally {
      if (recorder.current === current) {
        recorder.current = null;
        setComposeRecording(false);
      }
    }
  }, []);

  const compose = useCallback(async (goal: string, content: string) => {
    const client = latest.current.transformClient();
    if (!client) throw new Error(COMPOSE_UNAVAILABLE);
    const result = await client.transform(latest.current.sessionToken(), {
      presetId: "polish",
      text: content,
      targetLanguage: "",
      systemPrompt: goal,
    });
    if (result.status !== "success") throw new Error(result.message.trim() !== "" ? result.message : COMPOSE_UNAVAILABLE);
    return result.transformedText ?? "";
  }, []);

  const accept = useCallback((text: string) => {
    const now = latest.current.now?.() ?? Date.now();
    latest.current.setTranscript(text, new Date(now).toISOString(), null);
  }, []);

  // the window goes away: the microphone is released
  useEffect(
    () => () => {
      recorder.current?.cancel();
      recorder.current = null;
    },
    [],
  );

  return { composeOpen, composeRecording, openCompose, closeCompose, record, compose, accept };
}
