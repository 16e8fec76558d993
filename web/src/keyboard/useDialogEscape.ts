import { useEffect, useRef, type RefObject } from "react";
import { closestDialog, escapeDecision, isTextEditable } from "./keyboardShortcuts";

export interface DialogEscapeOptions {
  open: boolean;
  onEscape: () => void;
  initialFocusRef: RefObject<HTMLElement | null>;
  surfaceRef?: RefObject<HTMLElement | null>;
}

/**
 * Escape handling of a dialog: focus moves in when it opens and back when it closes; inside a
 * text field the first Escape arms and the second calls onEscape; a nested dialog keeps its own.
 */
export function useDialogEscape({ open, onEscape, initialFocusRef, surfaceRef }: DialogEscapeOptions): void {
  const onEscapeRef = useRef(onEscape);
  onEscapeRef.current = onEscape;

  useEffect(() => {
    if (!open) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    initialFocusRef.current?.focus();
    let armed: EventTarget | null = null;

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape") {
        armed = null;
        return;
      }
      const surface = surfaceRef?.current ?? closestDialog(initialFocusRef.current);
      const targetDialog = closestDialog(event.target);
      const decision = escapeDecision({
        key: event.key,
        overlayOpen: true,
        defaultPrevented: event.defaultPrevented,
        // a dialog around our own surface is ours; any other one handles its own Escape
        insideDialog: targetDialog !== null && !(surface !== null && targetDialog.contains(surface)),
        insideEditable: isTextEditable(event.target),
        editableEscapeArmed: armed !== null && armed === event.target,
      });
      if (decision === "ignore") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (decision === "arm-editable") {
        armed = event.target;
        return;
      }
      armed = null;
      onEscapeRef.current();
    };

    // capture on the window: runs before the main window's own key handler
    window.addEventListener("keydown", onKeyDown, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      armed = null;
      if (previous && previous.isConnected) previous.focus();
    };
  }, [open, initialFocusRef, surfaceRef]);
}
