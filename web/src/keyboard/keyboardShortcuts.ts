// The main window's keyboard rules: the shortcut table, the Escape and Ctrl decisions, the focus
// target after a keyboard navigation, and the window-wide key handler that applies them.

export interface ShortcutEntry {
  description: string;
  keys: readonly string[];
}

export const keyboardShortcuts: readonly ShortcutEntry[] = [
  { description: "Open Settings", keys: ["Ctrl", ","] },
  { description: "Open Settings", keys: ["Ctrl", "D"] },
  { description: "Open History", keys: ["Ctrl", "H"] },
  { description: "Open History search", keys: ["Ctrl", "K"] },
  { description: "Open Compose", keys: ["Ctrl", "Shift", "C"] },
  { description: "Back", keys: ["Escape"] },
];

export type EscapeDecision = "ignore" | "arm-editable" | "navigate-back";
export type CtrlDecision = "ignore" | "open-settings" | "open-history" | "open-search" | "open-compose";
export type FocusTarget = "heading" | "roomRow";

export interface EscapeContext {
  key: string;
  overlayOpen: boolean;
  defaultPrevented: boolean;
  insideDialog: boolean;
  insideEditable: boolean;
  editableEscapeArmed: boolean;
}

/** Inside a text field the first Escape only arms; the second goes back. */
export function escapeDecision(c: EscapeContext): EscapeDecision {
  if (c.key !== "Escape" || !c.overlayOpen || c.defaultPrevented || c.insideDialog) return "ignore";
  if (c.insideEditable && !c.editableEscapeArmed) return "arm-editable";
  return "navigate-back";
}

export interface CtrlContext {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  insideEditable: boolean;
}

/** Alt and the Windows key are not looked at. */
export function ctrlShortcut(c: CtrlContext): CtrlDecision {
  if (c.insideEditable || !c.ctrlKey) return "ignore";
  const key = c.key.toLowerCase();
  if (c.shiftKey) return key === "c" ? "open-compose" : "ignore";
  switch (key) {
    case ",":
    case "d":
      return "open-settings";
    case "h":
      return "open-history";
    case "k":
      return "open-search";
    default:
      return "ignore";
  }
}

export function focusTarget(c: { pendingKind: string | null | undefined; roomRowAvailable: boolean }): FocusTarget {
  return c.pendingKind === "roomRow" && c.roomRowAvailable ? "roomRow" : "heading";
}

const asElement = (target: EventTarget | null): Element | null =>
  target instanceof Element ? target : target instanceof Node ? target.parentElement : null;

/** Inputs, text areas and content-editable elements. */
export function isTextEditable(target: EventTarget | null): boolean {
  const el = asElement(target);
  if (!el) return false;
  if (el.tagName === "INPUT" || el.tagName === "TEXTAREA") return true;
  return el instanceof HTMLElement && el.isContentEditable;
}

/** What the window handler counts as editable: text fields and the hotkey capture field. */
export function isEditableForShortcuts(target: EventTarget | null): boolean {
  return isTextEditable(target) || asElement(target)?.closest(".hotkey-capture") != null;
}

export const dialogSelector = 'dialog, [role="dialog"], [role="alertdialog"]';

export function closestDialog(target: EventTarget | null): Element | null {
  return asElement(target)?.closest(dialogSelector) ?? null;
}

export type NavigationSource = "keyboard";

export interface WindowKeyHandlerOptions {
  /** True while History or the settings cover the dictation view. */
  overlayOpen: () => boolean;
  navigateBack: (source: NavigationSource) => void;
  openSettings: (source: NavigationSource) => void;
  openHistory: (source: NavigationSource, options: { focusSearch: boolean }) => void;
  openCompose: () => void;
}

/**
 * The main window's "keydown" handler. It keeps the armed text field between presses; the
 * main window re-creates it whenever the view or the open settings room changes.
 */
export function createWindowKeyHandler(options: WindowKeyHandlerOptions): (event: KeyboardEvent) => void {
  let armed: EventTarget | null = null;
  return (event) => {
    const target = event.target;
    const insideEditable = isEditableForShortcuts(target);
    if (event.key !== "Escape") armed = null;
    const escape = escapeDecision({
      key: event.key,
      overlayOpen: options.overlayOpen(),
      defaultPrevented: event.defaultPrevented,
      insideDialog: closestDialog(target) !== null,
      insideEditable,
      editableEscapeArmed: armed !== null && armed === target,
    });
    if (escape === "arm-editable") {
      armed = target;
      return;
    }
    if (escape === "navigate-back") {
      armed = null;
      event.preventDefault();
      options.navigateBack("keyboard");
      return;
    }
    const ctrl = ctrlShortcut({ key: event.key, ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, insideEditable });
    if (ctrl === "ignore") return;
    event.preventDefault();
    switch (ctrl) {
      case "open-settings":
        options.openSettings("keyboard");
        break;
      case "open-search":
        options.openHistory("keyboard", { focusSearch: true });
        break;
      case "open-history":
        options.openHistory("keyboard", { focusSearch: false });
        break;
      case "open-compose":
        options.openCompose();
        break;
    }
  };
}
