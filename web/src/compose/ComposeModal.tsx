// The compose dialog: dictate the goal of a message, then up to five pieces of content; the
// backend writes the message. Every recording and compose call belongs to one opening of the
// dialog: a late answer after a close (or a reopening) never reaches the new state.
import { useCallback, useEffect, useId, useReducer, useRef, useState } from "react";
import { recordingFailureMessage } from "../backend/http";
import { useDialogEscape } from "../keyboard/useDialogEscape";
import {
  COMPOSE_FAILED,
  MAX_CONTENT_CHUNKS,
  canCompose,
  composeReducer,
  contentText,
  initialComposeState,
  rewordComposeError,
  type ComposeAction,
  type ComposeState,
} from "./composeReducer";
import "./compose.css";

/**
 * The record callback's failure as text. A microphone refusal keeps its DOM name in front: the
 * engines' own messages ("The request is not allowed…") do not say which refusal it was.
 */
function recordingFailureText(error: unknown, noun: "goal" | "content"): string {
  if (typeof error === "object" && error !== null && !(error instanceof Error)) {
    const { name, message } = error as { name?: unknown; message?: unknown };
    if (typeof message === "string") {
      const text = message || `Could not record ${noun}.`;
      return name === "NotAllowedError" ? `NotAllowedError: ${text}` : text;
    }
  }
  if (error instanceof Error && error.name === "NotAllowedError") return `NotAllowedError: ${error.message}`;
  return recordingFailureMessage(error, noun);
}

export interface ComposeModalProps {
  open: boolean;
  quietMode: boolean;
  onClose: () => void;
  /** Records one dictation and resolves to its transcript. */
  onRecord: () => Promise<string>;
  onCompose: (goal: string, content: string) => Promise<string>;
  onAccept: (text: string) => void;
}

function footerText(state: ComposeState): string {
  switch (state.step) {
    case "idle":
      return "Compose is closed.";
    case "recording-goal":
      return "Listening for your goal.";
    case "recording-content":
      return state.contentRecordingTarget !== null
        ? "Listening for your content."
        : `${state.contentChunks.length}/${MAX_CONTENT_CHUNKS} content dictations ready.`;
    case "composing":
      return "Composing your message.";
    case "preview":
      return "Preview ready.";
    case "error":
      return state.errorMessage;
  }
}

export function ComposeModal({ open, quietMode, onClose, onRecord, onCompose, onAccept }: ComposeModalProps) {
  const [state, dispatchNow] = useReducer(composeReducer, initialComposeState);
  const titleId = useId();
  const closeRef = useRef<HTMLButtonElement>(null);
  const surfaceRef = useRef<HTMLDivElement>(null);
  // one opening of the dialog; answers of an older one are dropped
  const run = useRef(0);
  // each entry into the goal step starts one goal recording (also under StrictMode's double effects)
  const [goalEntry, setGoalEntry] = useState(0);
  const goalStarted = useRef(0);
  const latest = useRef({ onRecord, onCompose });
  latest.current = { onRecord, onCompose };

  const enterGoal = useCallback((action: ComposeAction) => {
    dispatchNow(action);
    setGoalEntry((n) => n + 1);
  }, []);

  const stepRef = useRef(state.step);
  stepRef.current = state.step;
  useEffect(() => {
    if (open && stepRef.current === "idle") {
      run.current += 1;
      enterGoal({ type: "open" });
    } else if (!open && stepRef.current !== "idle") {
      run.current += 1;
      dispatchNow({ type: "close" });
    }
  }, [open, enterGoal]);

  const record = useCallback(async (noun: "goal" | "content", onText: (text: string) => ComposeAction) => {
    const mine = run.current;
    try {
      const text = await latest.current.onRecord();
      if (run.current === mine) dispatchNow(onText(text));
    } catch (error) {
      if (run.current === mine)
        dispatchNow({ type: "recordingFailed", message: rewordComposeError(recordingFailureText(error, noun), "recording") });
    }
  }, []);

  useEffect(() => {
    if (goalEntry === 0 || goalStarted.current === goalEntry || state.step !== "recording-goal") return;
    goalStarted.current = goalEntry;
    void record("goal", (text) => ({ type: "goalTranscribed", text }));
  }, [goalEntry, state.step, record]);

  const close = useCallback(() => {
    run.current += 1;
    onClose();
  }, [onClose]);

  useDialogEscape({ open, onEscape: close, initialFocusRef: closeRef, surfaceRef });

  if (!open) return null;

  const chunkRecording = state.contentRecordingTarget !== null;
  const busy = state.step === "recording-goal" || chunkRecording || state.step === "composing";
  // in the error step only the goal button leads on (it starts over); content would be dropped
  const contentLocked = busy || state.step !== "recording-content";
  const hasGoal = state.goalText.trim() !== "";
  const showContent =
    state.step === "recording-content" || state.step === "composing" || state.step === "preview" || (state.step === "error" && hasGoal);

  const recordContent = (index?: number) => {
    dispatchNow({ type: "startContentRecording", index });
    void record("content", (text) => ({ type: "contentTranscribed", text }));
  };

  const compose = async () => {
    if (!canCompose(state)) return;
    const mine = run.current;
    dispatchNow({ type: "compose" });
    try {
      const text = await latest.current.onCompose(state.goalText, contentText(state));
      if (run.current === mine) dispatchNow({ type: "composeResolved", text });
    } catch (error) {
      if (run.current !== mine) return;
      const message = error instanceof Error && error.message.trim() !== "" ? rewordComposeError(error.message, "compose") : COMPOSE_FAILED;
      dispatchNow({ type: "composeRejected", message });
    }
  };

  const accept = () => {
    onAccept(state.composedText);
    close();
  };

  return (
    <div className="compose-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="compose-modal" role="dialog" aria-modal="true" aria-labelledby={titleId} ref={surfaceRef}>
        <header className="compose-modal__header">
          <h2 id={titleId} className="compose-modal__title">
            Compose
          </h2>
          <button type="button" className="btn btn--icon btn--quiet" aria-label="Close Compose" ref={closeRef} onClick={close}>
            ×
          </button>
        </header>
        <p className="compose-modal__intro">
          Two stages: tell Murvo the goal of your message, then dictate the content. You can add up to {MAX_CONTENT_CHUNKS} content dictations. Murvo
          stitches them in order.
        </p>

        <section className="compose-modal__section" aria-label="Goal of the message">
          <h3>Goal of the message</h3>
          {!quietMode && <p className="field-hint">For example: a formal e-mail to Dana from finance about this quarter’s budget overrun.</p>}
          {hasGoal && <blockquote className="compose-modal__goal">“{state.goalText}”</blockquote>}
          <button type="button" className="btn" disabled={busy} onClick={() => enterGoal({ type: "retake", target: "goal" })}>
            {hasGoal ? "Dictate goal again" : "Dictate goal"}
          </button>
        </section>

        {showContent && (
          <section className="compose-modal__section" aria-label="Content">
            <h3>Content</h3>
            {!quietMode && <p className="field-hint">Dictate the actual message. Add more dictations if you have multiple points.</p>}
            <ol className="compose-modal__chunks">
              {state.contentChunks.map((chunk, i) => (
                <li key={i}>
                  <p>{chunk}</p>
                  <button type="button" className="btn btn--small" disabled={contentLocked} aria-label={`Dictate content chunk ${i + 1} again`} onClick={() => recordContent(i)}>
                    Dictate again
                  </button>
                  <button
                    type="button"
                    className="btn btn--small btn--danger"
                    disabled={contentLocked}
                    aria-label={`Delete content chunk ${i + 1}`}
                    onClick={() => dispatchNow({ type: "deleteContentChunk", index: i })}
                  >
                    Delete
                  </button>
                </li>
              ))}
            </ol>
            {state.contentChunks.length < MAX_CONTENT_CHUNKS && (
              <button type="button" className="btn" disabled={contentLocked} onClick={() => recordContent()}>
                {state.contentChunks.length === 0 ? "Dictate content" : "Add dictation"}
              </button>
            )}
          </section>
        )}

        {canCompose(state) && (
          <button type="button" className="btn btn--primary" onClick={() => void compose()}>
            Compose
          </button>
        )}
        {state.step === "composing" && <p className="status">Composing your message…</p>}
        {state.step === "preview" && (
          <section className="compose-modal__section" aria-label="Composed message">
            <h3>Composed message</h3>
            <p className="compose-modal__result">{state.composedText}</p>
            <button type="button" className="btn btn--primary" onClick={accept}>
              Use this
            </button>
          </section>
        )}
        {state.step === "error" && <p role="alert">{state.errorMessage}</p>}
        {!quietMode && (
          <footer className="compose-modal__footer" aria-live="polite">
            {footerText(state)}
          </footer>
        )}
      </div>
    </div>
  );
}

export default ComposeModal;
