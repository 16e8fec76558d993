// The four native steps of a selected-text rewrite, in the order the clipboard needs them.
// Without the shell's command call every step is a no-op.
import type { Invoke } from "../shell/bridge";
import { callNative } from "../shell/commands";

export interface CapturedSelection {
  selection: string;
  /** The clipboard text from before the copy, or null when it held none. */
  previousClipboard: string | null;
}

export interface SelectionTransformClient {
  captureSelectionFromActiveApp(): Promise<CapturedSelection>;
  pasteTransformedAndRestoreClipboard(text: string, previous: string | null): Promise<void>;
  /** Puts the saved clipboard back without pasting (the copy emptied it), unless the user copied something since; failures are ignored. */
  restoreClipboard(previous: string | null): Promise<void>;
}

export function createSelectionTransformClient(invoke: Invoke | null): SelectionTransformClient {
  const restore = async (previous: string | null) => {
    if (!invoke || previous === null) return;
    try {
      await callNative(invoke, "selection_transform_restore_clipboard", { previous });
    } catch {
      // the rewrite's outcome matters more than the restore
    }
  };
  return {
    async captureSelectionFromActiveApp() {
      if (!invoke) return { selection: "", previousClipboard: null };
      let previousClipboard: string | null = null;
      try {
        const text = await callNative(invoke, "selection_transform_snapshot_clipboard");
        previousClipboard = typeof text === "string" ? text : null;
      } catch {
        previousClipboard = null;
      }
      let selection = "";
      try {
        const text = await callNative(invoke, "selection_transform_read_selection");
        selection = typeof text === "string" ? text : "";
      } catch {
        selection = "";
      }
      return { selection, previousClipboard };
    },
    async pasteTransformedAndRestoreClipboard(text, previous) {
      if (!invoke) return;
      let failure: unknown = null;
      try {
        await callNative(invoke, "selection_transform_paste", { transformed: text });
      } catch (error) {
        failure = error ?? new Error("paste failed");
      }
      await restore(previous);
      if (failure !== null) throw failure;
    },
    restoreClipboard: restore,
  };
}
