import { describe, expect, it } from "vitest";
import {
  COMPOSE_FAILED,
  CONTENT_UNHEARD,
  GOAL_UNHEARD,
  RECORDING_FAILED,
  canCompose,
  composeReducer,
  contentText,
  initialComposeState,
  rewordComposeError,
  type ComposeAction,
  type ComposeState,
} from "./composeReducer";

const at = (patch: Partial<ComposeState>): ComposeState => ({ ...initialComposeState, contentChunks: [], ...patch });
const content = (chunks: string[], patch: Partial<ComposeState> = {}) => at({ step: "recording-content", goalText: "Mail to Dana", contentChunks: chunks, ...patch });
const five = ["a", "b", "c", "d", "e"];

// [action, from, to] — `to` null means unchanged
const transitions: Array<[string, ComposeAction, ComposeState, Partial<ComposeState> | null]> = [
  ["open from idle", { type: "open" }, at({}), { step: "recording-goal" }],
  ["open elsewhere", { type: "open" }, content(["x"]), null],
  ["startGoalRecording from preview", { type: "startGoalRecording" }, at({ step: "preview", goalText: "g", composedText: "m" }), { step: "recording-goal", goalText: "", composedText: "" }],
  ["startGoalRecording while composing", { type: "startGoalRecording" }, at({ step: "composing" }), null],
  ["goalTranscribed", { type: "goalTranscribed", text: "  Mail to Dana " }, at({ step: "recording-goal", errorMessage: "x" }), { step: "recording-content", goalText: "Mail to Dana", errorMessage: "" }],
  ["goalTranscribed blank", { type: "goalTranscribed", text: "   " }, at({ step: "recording-goal" }), { step: "error", errorMessage: GOAL_UNHEARD }],
  ["goalTranscribed outside the goal step", { type: "goalTranscribed", text: "late" }, at({ step: "error", errorMessage: "e" }), null],
  ["startContentRecording new", { type: "startContentRecording" }, content(["x"], { errorMessage: "e" }), { contentRecordingTarget: 1, errorMessage: "" }],
  ["startContentRecording with five chunks", { type: "startContentRecording" }, content(five), null],
  ["startContentRecording again for chunk 2", { type: "startContentRecording", index: 1 }, content(["x", "y"]), { contentRecordingTarget: 1 }],
  ["startContentRecording outside the list", { type: "startContentRecording", index: 2 }, content(["x", "y"]), null],
  ["contentTranscribed appends", { type: "contentTranscribed", text: " z " }, content(["x"], { contentRecordingTarget: 1 }), { contentChunks: ["x", "z"], contentRecordingTarget: null }],
  ["contentTranscribed replaces in place", { type: "contentTranscribed", text: "Y2" }, content(["x", "y", "w"], { contentRecordingTarget: 1 }), { contentChunks: ["x", "Y2", "w"], contentRecordingTarget: null }],
  ["contentTranscribed blank", { type: "contentTranscribed", text: "" }, content(["x"], { contentRecordingTarget: 1 }), { step: "error", contentRecordingTarget: null, errorMessage: CONTENT_UNHEARD }],
  ["contentTranscribed with five chunks and no target", { type: "contentTranscribed", text: "f" }, content(five), { contentChunks: five }],
  ["deleteContentChunk", { type: "deleteContentChunk", index: 0 }, content(["x", "y"]), { contentChunks: ["y"] }],
  ["deleteContentChunk outside", { type: "deleteContentChunk", index: 5 }, content(["x"]), null],
  ["recordingFailed with a message", { type: "recordingFailed", message: "Mic gone" }, content(["x"], { contentRecordingTarget: 1 }), { step: "error", contentRecordingTarget: null, errorMessage: "Mic gone" }],
  ["recordingFailed without one", { type: "recordingFailed" }, at({ step: "recording-goal" }), { step: "error", errorMessage: RECORDING_FAILED }],
  ["recordingFailed while composing", { type: "recordingFailed", message: "x" }, at({ step: "composing" }), null],
  ["compose", { type: "compose" }, content(["x"], { errorMessage: "e" }), { step: "composing", errorMessage: "" }],
  ["compose without content", { type: "compose" }, content([]), null],
  ["compose without a goal", { type: "compose" }, content(["x"], { goalText: " " }), null],
  ["composeResolved", { type: "composeResolved", text: "Dear Dana" }, content(["x"], { step: "composing" }), { step: "preview", composedText: "Dear Dana" }],
  ["composeResolved late", { type: "composeResolved", text: "late" }, at({ step: "idle" }), null],
  ["composeRejected", { type: "composeRejected", message: "" }, content(["x"], { step: "composing" }), { step: "error", errorMessage: COMPOSE_FAILED }],
  ["retake goal", { type: "retake", target: "goal" }, content(["x"], { step: "error", errorMessage: "e" }), { step: "recording-goal", goalText: "", contentChunks: [], errorMessage: "" }],
  ["retake content", { type: "retake", target: "content" }, content(["x"]), null],
  ["close", { type: "close" }, content(["x"], { step: "preview", composedText: "m" }), { ...initialComposeState }],
];

describe("composeReducer", () => {
  it.each(transitions)("%s", (_name, action, from, to) => {
    const next = composeReducer(from, action);
    if (to === null) expect(next).toBe(from);
    else expect(next).toEqual({ ...from, ...to });
  });

  it("covers all twelve actions", () => {
    expect(new Set(transitions.map(([, a]) => a.type)).size).toBe(12);
  });

  it("joins content as paragraphs and knows when composing is possible", () => {
    const s = content([" one ", "", "two", "three "]);
    expect(contentText(s)).toBe("one\n\ntwo\n\nthree");
    expect(canCompose(s)).toBe(true);
    expect(canCompose({ ...s, contentRecordingTarget: 4 })).toBe(false);
    expect(canCompose({ ...s, step: "preview" })).toBe(false);
  });
});

describe("rewordComposeError", () => {
  it.each([
    ["NotAllowedError: Permission denied", "recording", "Microphone access is blocked. Open your system or browser microphone settings."],
    ["Microphone access is denied", "recording", "Microphone access is blocked. Open your system or browser microphone settings."],
    ["No audio captured.", "recording", "No audio was captured. Check your microphone and try again."],
    ["Could not record goal.", "recording", "Could not dictate the goal. Try again."],
    ["Could not record content", "recording", "Could not dictate the content. Try again."],
    ["Transcription service is unavailable. Please try again.", "recording", "Dictation service is unavailable. Please try again."],
    ["Audio upload is too large. Try a shorter recording.", "recording", "Audio upload is too large. Try a shorter dictation."],
    ["Sign in again, then retry.", "compose", "Sign in again, then retry."],
    ["backend exploded", "compose", "Compose couldn’t complete that step. Try again."],
    ["backend exploded", "recording", "Dictation couldn’t complete that step. Try again."],
    ["permission denied", "compose", "Compose couldn’t complete that step. Try again."],
  ] as const)("%s (%s)", (message, context, expected) => {
    expect(rewordComposeError(message, context, "other")).toBe(expected);
  });
});
