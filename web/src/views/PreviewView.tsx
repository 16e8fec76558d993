// The preview window: a transcript waiting to be pasted, copied or dismissed. It loads nothing of
// the main window: only the shell's command call and event subscription. Its texts stay English.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke as shellInvoke, listen as shellListen, type Invoke, type Listen } from "../shell/bridge";
import { nativeCall } from "../shell/commands";
import "./preview.css";

export const PREVIEW_TEXT_EVENT = "murvo:preview-text";
/** How long Paste waits for the preview to hand the focus back before it pastes anyway. */
export const FOCUS_HANDBACK_LIMIT_MS = 1500;

const WAITING = "Waiting for transcript…";
const NO_CONNECTION = "Couldn’t connect to Murvo. Close the preview and try again.";

export interface PreviewDeps {
  search?: string;
  invoke?: Invoke;
  listen?: Listen;
  writeClipboard?: (text: string) => Promise<void>;
  /** Resolves once this page no longer has the focus, or after the limit. */
  waitForFocusLoss?: (limitMs: number) => Promise<void>;
}

function defaultWaitForFocusLoss(limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    if (!document.hasFocus()) return resolve();
    const done = () => {
      window.removeEventListener("blur", done);
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(done, limitMs);
    window.addEventListener("blur", done);
  });
}

const defaultWriteClipboard = (text: string) => navigator.clipboard.writeText(text);

export function PreviewView({
  search = typeof window === "undefined" ? "" : window.location.search,
  invoke = shellInvoke,
  listen = shellListen,
  writeClipboard = defaultWriteClipboard,
  waitForFocusLoss = defaultWaitForFocusLoss,
}: PreviewDeps) {
  const call = useMemo(() => nativeCall(invoke), [invoke]);
  const [initial] = useState(() => new URLSearchParams(search).get("previewText"));
  const [text, setText] = useState(initial ?? "");
  const [status, setStatus] = useState(initial ? "" : WAITING);
  const busy = useRef(false);
  // the text of our own show-back after a failed paste: its event must keep the failure's status
  const showBack = useRef<string | null>(null);

  useEffect(() => {
    if (initial) return;
    let gone = false;
    let off: (() => void) | null = null;
    const show = (value: unknown) => {
      if (gone || typeof value !== "string" || value === "") return;
      setText(value);
      if (value === showBack.current) {
        showBack.current = null;
        return;
      }
      // a new transcript, even one with the same words, is not what the last paste or copy was about
      setStatus("");
    };
    void (async () => {
      try {
        const unlisten = await listen<unknown>(PREVIEW_TEXT_EVENT, (event) => show(event.payload));
        if (gone) return unlisten();
        off = unlisten;
        show(await call("murvo_take_preview_text"));
      } catch {
        if (!gone) setStatus(NO_CONNECTION);
      }
    })();
    return () => {
      gone = true;
      off?.();
    };
  }, [initial, call, listen]);

  const hide = useCallback(() => call("murvo_hide_preview_window"), [call]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") void hide().catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hide]);

  const paste = async () => {
    if (busy.current || text === "") return;
    busy.current = true;
    showBack.current = null;
    setStatus("Pasting…");
    try {
      // the preview goes away first, so the paste lands in the application the user came from
      await hide();
      await waitForFocusLoss(FOCUS_HANDBACK_LIMIT_MS);
      await call("paste_into_active_window", { text });
    } catch {
      // the preview was hidden for the paste: bring it back to say what happened
      showBack.current = text;
      setStatus("Couldn’t paste. Copy the transcript instead.");
      await call("murvo_show_preview_window", { text }).catch(() => {
        showBack.current = null;
      });
    } finally {
      busy.current = false;
    }
  };

  const copy = async () => {
    if (text === "") return;
    showBack.current = null;
    try {
      await writeClipboard(text);
      setStatus("Copied to clipboard.");
      await hide();
    } catch {
      setStatus("Couldn’t copy. Try again.");
    }
  };

  const dismiss = () => void hide().catch(() => {});
  const hasText = text !== "";

  return (
    <div className="preview" role="dialog" aria-label="Murvo transcript preview">
      <div className="preview__handle">
        <span className="preview__dot" aria-hidden="true" />
        <span className="preview__title">Murvo preview</span>
        <button type="button" className="btn btn--quiet btn--icon preview__close" aria-label="Dismiss preview" onClick={dismiss}>
          ✕
        </button>
      </div>
      <div className="preview__body">
        {hasText ? (
          <p className="preview__text" dir="auto">
            {text}
          </p>
        ) : (
          <p className="preview__placeholder muted">{status}</p>
        )}
      </div>
      <div className="preview__actions">
        <span className="preview__hint muted">
          <kbd className="kbd">Esc</kbd> dismiss
        </span>
        <button type="button" className="btn btn--small" onClick={dismiss}>
          Dismiss
        </button>
        <button type="button" className="btn btn--small" disabled={!hasText} onClick={() => void copy()}>
          Copy
        </button>
        <button type="button" className="btn btn--small btn--primary" disabled={!hasText} onClick={() => void paste()}>
          Paste
        </button>
      </div>
      {hasText && status !== "" && (
        <p className="preview__status" role="status" aria-live="polite">
          {status}
        </p>
      )}
    </div>
  );
}
