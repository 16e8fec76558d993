// The phase of the main window's dictation as one value: idle, recording since a start time, or
// processing (stopped, the recording and output still running). A pure reducer moves it.
import { createStore, type Store } from "../state/store";

export type DictationPhase =
  | { kind: "idle" }
  | { kind: "recording"; startedAt: number }
  | { kind: "processing"; startedAt: number; stoppedAt: number };

export type DictationAction =
  | { type: "started"; at: number }
  /** The stop was marked; only the first mark of a recording counts. */
  | { type: "stopMarked"; at: number }
  /** Recording and output step are over. */
  | { type: "ended" };

export const idlePhase: DictationPhase = { kind: "idle" };

export function dictationReducer(phase: DictationPhase, action: DictationAction): DictationPhase {
  switch (action.type) {
    case "started":
      return { kind: "recording", startedAt: action.at };
    case "stopMarked":
      return phase.kind === "recording" ? { kind: "processing", startedAt: phase.startedAt, stoppedAt: action.at } : phase;
    case "ended":
      return idlePhase;
  }
}

/** From the start of a dictation until its output step has finished. */
export const isRecordingPhase = (phase: DictationPhase): boolean => phase.kind !== "idle";

export interface DictationPhaseStore extends Store<{ phase: DictationPhase }> {
  dispatch(action: DictationAction): void;
  isRecording(): boolean;
}

export function createDictationPhaseStore(): DictationPhaseStore {
  const store = createStore<{ phase: DictationPhase }>({ phase: idlePhase });
  return {
    ...store,
    dispatch: (action) => store.set((s) => ({ phase: dictationReducer(s.phase, action) })),
    isRecording: () => isRecordingPhase(store.get().phase),
  };
}
