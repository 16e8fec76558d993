// The selected-text rewrite in the main window: the selection hotkey's registration, the capture
// on its press, the picker's state, the rewrite and the paste back. The user's clipboard is never
// lost: the copy empties it, so the saved text goes back after a paste, after a blank or failed
// capture and when the picker closes without a paste. Selections, results and clipboard texts are
// never logged.
import { errorText } from "../runtime/errorText";
import { useCallback, useEffect, useRef, useState } from "react";
import { toUserMessage, type TimerPair } from "../backend/http";
import type { Invoke, Listen } from "../shell/bridge";
import { callNative } from "../shell/commands";
import { rewordUserError } from "../slip/slipModel";
import { readWindowAwareSettings } from "../settings/windowAwareSettings";
import type { StorageLike } from "../settings/storage";
import { isRewritePresetId } from "./rewritePresets";
import type { SelectionTransformClient } from "./selectionTransformClient";
import type { TransformClient } from "./transformClient";

export const SELECTION_HOTKEY_EVENT = "murvo:selection-hotkey";
export const PICKER_CLOSE_DELAY_MS = 300;

export interface PickerSuggestion {
  appKey: string;
  suggest: string[];
  caption: string | null;
}

export interface SelectionTransformDeps {
  inShell: boolean;
  invoke: Invoke;
  listen: Listen;
  timers: TimerPair;
  storage: StorageLike | null;
  /** Raised by every change of the app-aware settings: the hotkey is registered anew. */
  windowAwareRevision: number;
  getSessionToken: () => string;
  getOutputLanguage: () => string;
  getTransformClient: () => TransformClient | null;
  /** Test seams; the real ones are loaded on first use. */
  loadClient?: (invoke: Invoke | null) => Promise<SelectionTransformClient>;
  lookup?: (options: { enabled: boolean; userRules: ReturnType<typeof readWindowAwareSettings>["userRules"]; invoke: Invoke | null }) => Promise<PickerSuggestion>;
  log?: (message: string, error: unknown) => void;
}

export interface SelectionTransform {
  pickerOpen: boolean;
  selection: string;
  pickerSuggestion: PickerSuggestion | null;
  transformBusy: boolean;
  resultText: string | null;
  resultError: string | null;
  /** Starts a capture as the hotkey's press does. */
  capture: () => Promise<void>;
  pick: (presetId: string) => Promise<void>;
  closePicker: () => void;
}

const defaultLoadClient = async (invoke: Invoke | null) => (await import("./selectionTransformClient")).createSelectionTransformClient(invoke);

const defaultLookup: NonNullable<SelectionTransformDeps["lookup"]> = async (options) => {
  const { lookupActiveWindow } = await import("../appmap/windowAwareClient");
  const found = await lookupActiveWindow(options);
  return { appKey: found.appKey, suggest: [...found.suggest], caption: found.caption };
};

const defaultLog = (message: string, error: unknown) => console.error(message, error);


export function useSelectionTransform(deps: SelectionTransformDeps): SelectionTransform {
  const [pickerOpen, setPickerOpen] = useState(false);
  const [selection, setSelection] = useState("");
  const [pickerSuggestion, setPickerSuggestion] = useState<PickerSuggestion | null>(null);
  const [transformBusy, setTransformBusy] = useState(false);
  const [resultText, setResultText] = useState<string | null>(null);
  const [resultError, setResultError] = useState<string | null>(null);

  const latest = useRef(deps);
  latest.current = deps;
  // the clipboard text to put back, held while a picker is open; null once it went back
  const heldClipboard = useRef<{ text: string | null } | null>(null);
  const openRef = useRef(false);
  const selectionRef = useRef("");
  // every capture starts a new generation; late work of an older one is dropped
  const generation = useRef(0);
  const closeTimer = useRef<unknown>(null);
  const clientPromise = useRef<Promise<SelectionTransformClient> | null>(null);

  const client = useCallback(() => {
    const d = latest.current;
    clientPromise.current ??= (d.loadClient ?? defaultLoadClient)(d.inShell ? d.invoke : null);
    return clientPromise.current;
  }, []);

  const cancelCloseTimer = useCallback(() => {
    if (closeTimer.current !== null) latest.current.timers.clearTimeout(closeTimer.current);
    closeTimer.current = null;
  }, []);

  const setOpen = useCallback((open: boolean) => {
    openRef.current = open;
    setPickerOpen(open);
  }, []);

  const giveBackClipboard = useCallback(async () => {
    const held = heldClipboard.current;
    heldClipboard.current = null;
    if (held) await (await client()).restoreClipboard(held.text);
  }, [client]);

  const closePicker = useCallback(() => {
    generation.current += 1;
    cancelCloseTimer();
    setOpen(false);
    void giveBackClipboard();
  }, [cancelCloseTimer, setOpen, giveBackClipboard]);

  const capture = useCallback(async () => {
    const d = latest.current;
    const mine = ++generation.current;
    cancelCloseTimer();
    let captured: { selection: string; previousClipboard: string | null } | null = null;
    try {
      const c = await client();
      captured = await c.captureSelectionFromActiveApp();
      if (mine !== generation.current) return;
      // a picker already open keeps the first snapshot: this one holds the first selection
      const firstSnapshot = heldClipboard.current === null;
      if (captured.selection.trim() === "") {
        if (firstSnapshot) await c.restoreClipboard(captured.previousClipboard);
        return;
      }
      if (firstSnapshot) heldClipboard.current = { text: captured.previousClipboard };
      selectionRef.current = captured.selection;
      setSelection(captured.selection);
      setResultText(null);
      setResultError(null);
      let suggestion: PickerSuggestion | null = null;
      const settings = readWindowAwareSettings(d.storage);
      if (settings.enabled) {
        try {
          const found = await (d.lookup ?? defaultLookup)({ enabled: true, userRules: settings.userRules, invoke: d.inShell ? d.invoke : null });
          if (found.suggest.length > 0) suggestion = found;
        } catch {
          suggestion = null;
        }
      }
      if (mine !== generation.current) return;
      setPickerSuggestion(suggestion);
      setOpen(true);
    } catch (error) {
      (d.log ?? defaultLog)("selection-transform capture failed", errorText(error));
      // nothing opened: whatever the copy displaced goes back
      if (openRef.current) return;
      const held = heldClipboard.current ?? (captured ? { text: captured.previousClipboard } : null);
      heldClipboard.current = null;
      if (held) void client().then((c) => c.restoreClipboard(held.text)).catch(() => {});
    }
  }, [client, cancelCloseTimer, setOpen]);

  const pick = useCallback(
    async (presetId: string) => {
      const d = latest.current;
      if (!isRewritePresetId(presetId)) return;
      const token = d.getSessionToken();
      if (token.trim() === "") {
        setResultError("Log in to rewrite selected text.");
        return;
      }
      const text = selectionRef.current;
      if (text.trim() === "") return;
      const mine = generation.current;
      const still = () => mine === generation.current && openRef.current;
      setTransformBusy(true);
      setResultError(null);
      try {
        const transformClient = d.getTransformClient();
        if (!transformClient) throw new Error("backendUrl must be an absolute http or https URL");
        const result = await transformClient.transform(token, { presetId, text, targetLanguage: d.getOutputLanguage() });
        // closed or replaced meanwhile: the clipboard already went back, nothing is pasted
        if (!still()) return;
        if (result.status === "success" && typeof result.transformedText === "string") {
          setResultText(result.transformedText);
          const held = heldClipboard.current;
          // a failed paste restores too, but the snapshot stays held for the next try and the close
          await (await client()).pasteTransformedAndRestoreClipboard(result.transformedText, held ? held.text : null);
          if (heldClipboard.current === held) heldClipboard.current = null;
          if (mine !== generation.current) return;
          cancelCloseTimer();
          closeTimer.current = d.timers.setTimeout(() => {
            closeTimer.current = null;
            if (mine === generation.current) closePicker();
          }, PICKER_CLOSE_DELAY_MS);
        } else {
          setResultError(`"${presetId}" is queued but not yet available on the backend.`);
        }
      } catch (error) {
        if (mine === generation.current) setResultError(rewordUserError(toUserMessage(error, "transformation"), "rewrite"));
      } finally {
        if (mine === generation.current) setTransformBusy(false);
      }
    },
    [client, cancelCloseTimer, closePicker],
  );

  // the selection hotkey: registered while the rewrite is on, again after every settings change
  const captureRef = useRef(capture);
  captureRef.current = capture;
  const { inShell, windowAwareRevision } = deps;
  useEffect(() => {
    if (!inShell) return;
    const d = latest.current;
    let gone = false;
    let unlisten: (() => void) | null = null;
    const settings = readWindowAwareSettings(d.storage);
    const unregister = () => callNative(d.invoke, "unregister_selection_transform_hotkey").catch(() => {});
    if (!settings.selectionTransformEnabled || settings.selectionTransformHotkey.trim() === "") {
      void unregister();
      return;
    }
    let registered = false;
    void (async () => {
      // the listener first: a press the moment the hotkey is registered already reaches the capture
      let off: () => void;
      try {
        off = await d.listen<unknown>(SELECTION_HOTKEY_EVENT, (event) => {
          if (event.payload === "pressed") void captureRef.current();
        });
      } catch {
        // without the listener the hotkey would do nothing: the combination stays the user's
        return;
      }
      if (gone) return void off();
      unlisten = off;
      try {
        await callNative(d.invoke, "register_selection_transform_hotkey", { accelerator: settings.selectionTransformHotkey });
      } catch (error) {
        (d.log ?? defaultLog)("selection-transform hotkey registration failed", errorText(error));
        off();
        unlisten = null;
        return;
      }
      registered = true;
      if (gone) void unregister();
    })();
    return () => {
      gone = true;
      unlisten?.();
      if (registered) void unregister();
    };
  }, [inShell, windowAwareRevision]);

  // the window going away ends any pending close timer
  useEffect(() => () => cancelCloseTimer(), [cancelCloseTimer]);

  return { pickerOpen, selection, pickerSuggestion, transformBusy, resultText, resultError, capture, pick, closePicker };
}
