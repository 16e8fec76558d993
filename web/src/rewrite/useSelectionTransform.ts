// The selected-text rewrite in the main window: the selection hotkey's registration, the capture
// on its press, the picker's state, the rewrite and the paste back. The user's clipboard is never
// lost: the copy empties it, so the saved text goes back after a paste, after a blank or failed
// capture and when the picker closes without a paste; the native side writes it only while the
// clipboard still holds what our own last step left, so a copy the user made meanwhile, here or in
// another application, stays. Captures, pastes and give-backs run one at a time, so a quick second
// press never snapshots what the first copy left. Selections, results and clipboard texts are
// never logged.
import { errorText } from "../runtime/errorText";
import { useCallback, useEffect, useRef, useState } from "react";
import { rewordUserError, toUserMessage } from "../backend/http";
import type { TimerPair } from "../runtime/platform";
import type { Invoke, Listen } from "../shell/bridge";
import { callNative } from "../shell/commands";
import { readWindowAwareSettings } from "../settings/windowAwareSettings";
import type { StorageLike } from "../runtime/storage";
import { isRewritePresetId } from "../settings/rewritePresets";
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
  /** Writes the rewritten text for "Copy"; the page's clipboard by default. */
  writeClipboard?: (text: string) => Promise<void>;
}

/** The selection hotkey the desktop refused, with its reason. */
export interface SelectionHotkeyFailure {
  accelerator: string;
  reason: string;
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
  /** Puts the rewritten text on the clipboard; it then stays there when the picker closes. */
  copyResult: () => void;
  /** The last registration of the selection hotkey failed; null once one succeeded. */
  hotkeyFailure: SelectionHotkeyFailure | null;
}

/** The user's clipboard text while a capture holds it. */
interface HeldClipboard {
  text: string | null;
  /** Our copy displaced it: the clipboard holds `left`, and the text still has to go back. */
  away: boolean;
  left: string;
}

const defaultLoadClient = async (invoke: Invoke | null) => (await import("./selectionTransformClient")).createSelectionTransformClient(invoke);

const defaultLookup: NonNullable<SelectionTransformDeps["lookup"]> = async (options) => {
  const { lookupActiveWindow } = await import("../appmap/windowAwareClient");
  const found = await lookupActiveWindow(options);
  return { appKey: found.appKey, suggest: [...found.suggest], caption: found.caption };
};

const defaultLog = (message: string, error: unknown) => console.error(message, error);

const defaultWriteClipboard = (text: string) => (navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(new Error("no clipboard")));

export function useSelectionTransform(deps: SelectionTransformDeps): SelectionTransform {
  const [pickerOpen, setPickerOpen] = useState(false);
  const [selection, setSelection] = useState("");
  const [pickerSuggestion, setPickerSuggestion] = useState<PickerSuggestion | null>(null);
  const [transformBusy, setTransformBusy] = useState(false);
  const [resultText, setResultText] = useState<string | null>(null);
  const [resultError, setResultError] = useState<string | null>(null);
  const [hotkeyFailure, setHotkeyFailure] = useState<SelectionHotkeyFailure | null>(null);

  const latest = useRef(deps);
  latest.current = deps;
  // the user's clipboard, from the first capture until the picker closed
  const heldClipboard = useRef<HeldClipboard | null>(null);
  const openRef = useRef(false);
  const selectionRef = useRef("");
  const resultRef = useRef<string | null>(null);
  // a new selection or a close starts a new generation; late work of an older one is dropped
  const generation = useRef(0);
  const closeTimer = useRef<unknown>(null);
  const clientPromise = useRef<Promise<SelectionTransformClient> | null>(null);
  const clipboardQueue = useRef<Promise<unknown>>(Promise.resolve());

  const client = useCallback(() => {
    const d = latest.current;
    clientPromise.current ??= (d.loadClient ?? defaultLoadClient)(d.inShell ? d.invoke : null);
    return clientPromise.current;
  }, []);

  // The clipboard is one resource: each step that touches it waits for the one before.
  const serially = useCallback(<T,>(step: () => Promise<T>): Promise<T> => {
    const run = clipboardQueue.current.then(step);
    clipboardQueue.current = run.catch(() => {});
    return run;
  }, []);

  const cancelCloseTimer = useCallback(() => {
    if (closeTimer.current !== null) latest.current.timers.clearTimeout(closeTimer.current);
    closeTimer.current = null;
  }, []);

  const setOpen = useCallback((open: boolean) => {
    openRef.current = open;
    setPickerOpen(open);
  }, []);

  const showResult = useCallback((text: string | null) => {
    resultRef.current = text;
    setResultText(text);
  }, []);

  const giveBackClipboard = useCallback(async () => {
    const held = heldClipboard.current;
    heldClipboard.current = null;
    if (!held?.away) return;
    try {
      await (await client()).restoreClipboard(held.text);
    } catch {
      // without the client nothing was copied either
    }
  }, [client]);

  const closePicker = useCallback(() => {
    generation.current += 1;
    cancelCloseTimer();
    setOpen(false);
    // a rewrite still running belongs to the closed picker
    setTransformBusy(false);
    void serially(giveBackClipboard);
  }, [cancelCloseTimer, setOpen, serially, giveBackClipboard]);

  const capture = useCallback(
    () =>
      serially(async () => {
        const d = latest.current;
        const asked = generation.current;
        // a picker about to close after its paste waits for this capture: it closes unless a new
        // selection comes
        const closeDue = closeTimer.current !== null;
        cancelCloseTimer();
        const nothingNew = async () => {
          if (closeDue && openRef.current) closePicker();
          else if (!openRef.current) await giveBackClipboard();
        };
        try {
          const c = await client();
          const captured = await c.captureSelectionFromActiveApp();
          const held = heldClipboard.current;
          // A picker already open holds the user's text; what the snapshot read then is only
          // what our last copy left there, unless the user copied something since.
          const userCopied = held !== null && (!held.away || (captured.previousClipboard !== null && captured.previousClipboard !== held.left));
          if (held === null || userCopied) heldClipboard.current = { text: captured.previousClipboard, away: true, left: captured.selection };
          else held.left = captured.selection;
          // closed meanwhile: the close's give-back comes next
          if (asked !== generation.current) return;
          if (captured.selection.trim() === "") return await nothingNew();
          const mine = ++generation.current;
          setTransformBusy(false);
          selectionRef.current = captured.selection;
          setSelection(captured.selection);
          showResult(null);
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
          if (asked === generation.current) await nothingNew();
        }
      }),
    [client, serially, giveBackClipboard, cancelCloseTimer, closePicker, setOpen, showResult],
  );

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
          const rewritten = result.transformedText;
          showResult(rewritten);
          const pasted = await serially(async () => {
            if (!still()) return false;
            const c = await client();
            const held = heldClipboard.current;
            try {
              await c.pasteTransformedAndRestoreClipboard(rewritten, held ? held.text : null);
            } finally {
              // failed or not, the restore put the held text back; a close has nothing left to do
              if (held) held.away = false;
            }
            return true;
          });
          if (!pasted || mine !== generation.current) return;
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
    [client, serially, cancelCloseTimer, closePicker, showResult],
  );

  const copyResult = useCallback(() => {
    const text = resultRef.current;
    if (text === null) return;
    // written at once, inside the click, where the page may use the clipboard
    const written = (latest.current.writeClipboard ?? defaultWriteClipboard)(text);
    void written.then(
      () => {
        // what the user copied is their clipboard now: neither a close nor a later paste undoes it
        if (heldClipboard.current) heldClipboard.current = { text, away: false, left: text };
      },
      () => {},
    );
  }, []);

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
      const accelerator = settings.selectionTransformHotkey;
      let off: () => void;
      try {
        off = await d.listen<unknown>(SELECTION_HOTKEY_EVENT, (event) => {
          if (event.payload === "pressed") void captureRef.current();
        });
      } catch (error) {
        // without the listener the hotkey would do nothing: the combination stays the user's
        if (!gone) setHotkeyFailure({ accelerator, reason: errorText(error) });
        return;
      }
      if (gone) return void off();
      unlisten = off;
      try {
        await callNative(d.invoke, "register_selection_transform_hotkey", { accelerator });
      } catch (error) {
        (d.log ?? defaultLog)("selection-transform hotkey registration failed", errorText(error));
        off();
        unlisten = null;
        // said where the user chose the hotkey
        if (!gone) setHotkeyFailure({ accelerator, reason: errorText(error) });
        return;
      }
      registered = true;
      if (gone) void unregister();
      else setHotkeyFailure(null);
    })();
    return () => {
      gone = true;
      unlisten?.();
      if (registered) void unregister();
    };
  }, [inShell, windowAwareRevision]);

  // the window going away ends any pending close timer
  useEffect(() => () => cancelCloseTimer(), [cancelCloseTimer]);

  return { pickerOpen, selection, pickerSuggestion, transformBusy, resultText, resultError, capture, pick, closePicker, copyResult, hotkeyFailure };
}
