import { useEffect, useId, type KeyboardEvent, type RefObject } from "react";
import { displayAccelerator, defaultHotkey, isMacPlatform } from "../hotkeys/accelerator";
import { keyboardShortcuts } from "../keyboard/keyboardShortcuts";
import { CloseIcon } from "./icons";

export interface ShortcutsDialogProps {
  /** The main window's handle; the About room opens the dialog with showModal(). */
  dialogRef: RefObject<HTMLDialogElement | null>;
  /** The dictation hotkey text. */
  hotkey: string;
}

const focusableSelector = 'button:not([disabled]), [href], input:not([disabled]), [tabindex]:not([tabindex="-1"])';

function KeyCaps({ keys }: { keys: readonly string[] }) {
  return (
    <span className="shortcut-keys">
      {keys.map((key, i) => (
        <span key={i} className="shortcut-key">
          {i > 0 && <span className="shortcut-plus">+</span>}
          <kbd className="kbd">{key}</kbd>
        </span>
      ))}
    </span>
  );
}

export function ShortcutsDialog({ dialogRef, hotkey }: ShortcutsDialogProps) {
  const titleId = useId();
  const onMac = typeof navigator !== "undefined" && isMacPlatform(navigator.platform);

  // Give the focus back to where it was when the dialog opened, even on engines that do not.
  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    let opener: HTMLElement | null = null;
    const onFocusIn = (event: FocusEvent) => {
      if (opener === null && event.relatedTarget instanceof HTMLElement && !dialog.contains(event.relatedTarget))
        opener = event.relatedTarget;
    };
    const onClose = () => {
      const target = opener;
      opener = null;
      if (target && target.isConnected && (document.activeElement === document.body || dialog.contains(document.activeElement)))
        target.focus();
    };
    dialog.addEventListener("focusin", onFocusIn);
    dialog.addEventListener("close", onClose);
    return () => {
      dialog.removeEventListener("focusin", onFocusIn);
      dialog.removeEventListener("close", onClose);
    };
  }, [dialogRef]);

  const close = () => dialogRef.current?.close();

  // Tab cycles inside the dialog; a modal dialog alone would let the focus leave the page.
  const keepFocusInside = (event: KeyboardEvent<HTMLDialogElement>) => {
    if (event.key !== "Tab") return;
    const focusables = [...event.currentTarget.querySelectorAll<HTMLElement>(focusableSelector)];
    if (focusables.length === 0) return;
    const first = focusables[0];
    const last = focusables[focusables.length - 1];
    const active = document.activeElement;
    if (event.shiftKey ? active === first || !event.currentTarget.contains(active) : active === last) {
      event.preventDefault();
      (event.shiftKey ? last : first).focus();
    }
  };

  return (
    <dialog
      ref={dialogRef}
      className="shortcuts-modal"
      aria-labelledby={titleId}
      aria-modal="true"
      onKeyDown={keepFocusInside}
      onClick={(event) => {
        // the dialog element itself is only hit on its backdrop
        if (event.target === event.currentTarget) close();
      }}
    >
      <div className="shortcuts-modal__surface">
        <header className="shortcuts-modal__header">
          <h2 id={titleId} className="shortcuts-modal__title">
            Keyboard shortcuts
          </h2>
          <button type="button" className="btn btn--quiet btn--icon btn--small" aria-label="Close" onClick={close}>
            <CloseIcon size={16} />
          </button>
        </header>
        <section className="shortcut-group">
          <h3 className="shortcut-group__title">Dictation</h3>
          <div className="shortcut-row">
            <span className="shortcut-description">Start or stop dictation</span>
            <span className="shortcut-keys">
              <kbd className="kbd">{displayAccelerator(hotkey || defaultHotkey, onMac)}</kbd>
            </span>
          </div>
        </section>
        <section className="shortcut-group">
          <h3 className="shortcut-group__title">App navigation</h3>
          {keyboardShortcuts.map((entry, i) => (
            <div className="shortcut-row" key={i}>
              <span className="shortcut-description">{entry.description}</span>
              <KeyCaps keys={entry.keys} />
            </div>
          ))}
        </section>
      </div>
    </dialog>
  );
}
