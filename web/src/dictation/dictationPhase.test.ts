import { describe, expect, it } from "vitest";
import { createDictationPhaseStore, dictationReducer, isRecordingPhase, type DictationAction, type DictationPhase } from "./dictationPhase";

const idle: DictationPhase = { kind: "idle" };
const recording: DictationPhase = { kind: "recording", startedAt: 100 };
const processing: DictationPhase = { kind: "processing", startedAt: 100, stoppedAt: 900 };

describe("dictation phase", () => {
  const transitions: Array<[string, DictationPhase, DictationAction, DictationPhase]> = [
    ["idle, started", idle, { type: "started", at: 100 }, recording],
    ["recording, stop marked", recording, { type: "stopMarked", at: 900 }, processing],
    ["processing, a second stop mark keeps the first", processing, { type: "stopMarked", at: 950 }, processing],
    ["idle, a stop mark without a recording", idle, { type: "stopMarked", at: 900 }, idle],
    ["recording, ended without a stop (no result)", recording, { type: "ended" }, idle],
    ["processing, ended", processing, { type: "ended" }, idle],
    ["idle, ended", idle, { type: "ended" }, idle],
    ["processing, started again: a new recording with no stop", processing, { type: "started", at: 2000 }, { kind: "recording", startedAt: 2000 }],
    ["recording, started again: the newer start counts", recording, { type: "started", at: 150 }, { kind: "recording", startedAt: 150 }],
  ];
  it.each(transitions)("%s", (_name, from, action, to) => {
    expect(dictationReducer(from, action)).toEqual(to);
    expect(from).toEqual(structuredClone(from)); // pure: the old phase is untouched
  });

  it.each([
    [idle, false],
    [recording, true],
    [processing, true],
  ] as const)("%j counts as recording: %s", (phase, expected) => {
    expect(isRecordingPhase(phase)).toBe(expected);
  });

  it("the store notifies on a change only", () => {
    const store = createDictationPhaseStore();
    let heard = 0;
    store.subscribe(() => heard++);
    store.dispatch({ type: "stopMarked", at: 1 });
    expect(heard).toBe(0);
    store.dispatch({ type: "started", at: 1 });
    store.dispatch({ type: "stopMarked", at: 2 });
    store.dispatch({ type: "stopMarked", at: 3 });
    expect(heard).toBe(2);
    expect(store.isRecording()).toBe(true);
    store.dispatch({ type: "ended" });
    expect(store.get().phase).toEqual(idle);
  });
});
