// The compose dialog's state machine: a dictated goal, up to five dictated pieces of content,
// the composed message. An action not allowed in the current step leaves the state unchanged.
import { detectDesktopPlatform, microphoneHelp, type DesktopPlatform } from "../slip/slipModel";

export const MAX_CONTENT_CHUNKS = 5;

export type ComposeStep = "idle" | "recording-goal" | "recording-content" | "composing" | "preview" | "error";

export interface ComposeState {
  step: ComposeStep;
  goalText: string;
  contentChunks: string[];
  contentRecordingTarget: number | null;
  composedText: string;
  errorMessage: string;
}

export type ComposeAction =
  | { type: "open" }
  | { type: "startGoalRecording" }
  | { type: "goalTranscribed"; text: string }
  | { type: "startContentRecording"; index?: number }
  | { type: "contentTranscribed"; text: string }
  | { type: "deleteContentChunk"; index: number }
  | { type: "recordingFailed"; message?: string }
  | { type: "compose" }
  | { type: "composeResolved"; text: string }
  | { type: "composeRejected"; message?: string }
  | { type: "retake"; target: "goal" | "content" }
  | { type: "close" };

export const GOAL_UNHEARD = "We couldn't hear your goal. Try again somewhere quieter.";
export const CONTENT_UNHEARD = "We couldn't hear your content. Try that recording again.";
export const RECORDING_FAILED = "Recording failed. Try again.";
export const COMPOSE_FAILED = "Compose failed. Try again.";

export const initialComposeState: ComposeState = Object.freeze({
  step: "idle",
  goalText: "",
  contentChunks: [],
  contentRecordingTarget: null,
  composedText: "",
  errorMessage: "",
}) as ComposeState;

const fresh = (step: ComposeStep): ComposeState => ({ ...initialComposeState, contentChunks: [], step });
const filled = (text: string | undefined): string => (typeof text === "string" && text.trim() !== "" ? text : "");

export function canCompose(s: ComposeState): boolean {
  return s.step === "recording-content" && s.contentRecordingTarget === null && s.goalText.trim() !== "" && s.contentChunks.length > 0;
}

/** The chunks, trimmed, empty ones dropped, as paragraphs. */
export function contentText(s: ComposeState): string {
  return s.contentChunks
    .map((chunk) => chunk.trim())
    .filter((chunk) => chunk !== "")
    .join("\n\n");
}

export function composeReducer(state: ComposeState, action: ComposeAction): ComposeState {
  switch (action.type) {
    case "open":
      return state.step === "idle" ? fresh("recording-goal") : state;
    case "startGoalRecording":
      return state.step === "idle" || state.step === "preview" ? fresh("recording-goal") : state;
    case "goalTranscribed": {
      if (state.step !== "recording-goal") return state;
      const goal = action.text.trim();
      if (goal === "") return { ...state, step: "error", errorMessage: GOAL_UNHEARD };
      return { ...state, step: "recording-content", goalText: goal, errorMessage: "" };
    }
    case "startContentRecording": {
      if (state.step !== "recording-content") return state;
      const { index } = action;
      if (index === undefined) {
        if (state.contentChunks.length >= MAX_CONTENT_CHUNKS) return state;
        return { ...state, contentRecordingTarget: state.contentChunks.length, errorMessage: "" };
      }
      if (Number.isInteger(index) && index >= 0 && index < state.contentChunks.length)
        return { ...state, contentRecordingTarget: index, errorMessage: "" };
      return state;
    }
    case "contentTranscribed": {
      if (state.step !== "recording-content") return state;
      const text = action.text.trim();
      if (text === "") return { ...state, step: "error", contentRecordingTarget: null, errorMessage: CONTENT_UNHEARD };
      const target = state.contentRecordingTarget;
      const chunks = [...state.contentChunks];
      if (target !== null && target < chunks.length) chunks[target] = text;
      else if (chunks.length < MAX_CONTENT_CHUNKS) chunks.push(text);
      return { ...state, contentChunks: chunks, contentRecordingTarget: null, errorMessage: "" };
    }
    case "deleteContentChunk": {
      if (state.step !== "recording-content") return state;
      const { index } = action;
      if (!Number.isInteger(index) || index < 0 || index >= state.contentChunks.length) return state;
      return { ...state, contentChunks: state.contentChunks.filter((_, i) => i !== index) };
    }
    case "recordingFailed":
      if (state.step !== "recording-goal" && state.step !== "recording-content") return state;
      return { ...state, step: "error", contentRecordingTarget: null, errorMessage: filled(action.message) || RECORDING_FAILED };
    case "compose":
      return canComposeStart(state) ? { ...state, step: "composing", errorMessage: "" } : state;
    case "composeResolved":
      return state.step === "composing" ? { ...state, step: "preview", composedText: action.text, errorMessage: "" } : state;
    case "composeRejected":
      return state.step === "composing" ? { ...state, step: "error", errorMessage: filled(action.message) || COMPOSE_FAILED } : state;
    case "retake":
      return action.target === "goal" ? fresh("recording-goal") : state;
    case "close":
      return fresh("idle");
  }
}

// compose is allowed in "recording-content" with a goal and a chunk (a running chunk recording is the busy rule's concern)
const canComposeStart = (s: ComposeState) => s.step === "recording-content" && s.goalText.trim() !== "" && s.contentChunks.length > 0;

const REFUSED_MICROPHONE = /notallowederror|permission denied|permission was denied|microphone access (?:is )?(?:blocked|denied)/i;
const GUIDES_THE_USER = [/try[\s\S]{0,80}again/i, /wait and try/i, /sign in/i, /log in/i, /shorter dictation/i, /check your/i, /enable microphone/i, /connect a microphone/i];

/** A recording or compose failure in the words of this dialog. */
export function rewordComposeError(message: string, context: "recording" | "compose", platform: DesktopPlatform = detectDesktopPlatform(typeof navigator !== "undefined" ? navigator.userAgent : "")): string {
  const all = (s: string, from: string, to: string) => s.split(from).join(to);
  let out = message.trim();
  out = all(out, "Transcription service", "Dictation service");
  out = all(out, "Transcription failed", "Dictation failed");
  out = all(out, "Recording could not", "Dictation could not");
  out = all(out, "shorter recording", "shorter dictation");
  out = all(out, "Could not record goal", "Could not dictate the goal");
  out = all(out, "Could not record content", "Could not dictate the content");
  if (context === "recording" && REFUSED_MICROPHONE.test(out)) {
    const help = microphoneHelp(platform);
    return `${help.title}. ${help.steps[0]}`;
  }
  if (/no audio captured/i.test(out)) return "No audio was captured. Check your microphone and try again.";
  if (/could not dictate/i.test(out)) return `${/[.!?]$/.test(out) ? out : `${out}.`} Try again.`;
  if (GUIDES_THE_USER.some((re) => re.test(out))) return out;
  return context === "compose" ? "Compose couldn’t complete that step. Try again." : "Dictation couldn’t complete that step. Try again.";
}
