import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Listen, ShellEvent } from "../shell/bridge";
import { MemoryStorage } from "../testing/memoryStorage";
import { storageKeys } from "../settings/storageKeys";
import { lookupActiveWindow } from "../appmap/windowAwareClient";
import { createSelectionTransformClient } from "./selectionTransformClient";
import { SelectionRewritePicker } from "./SelectionTransformPicker";
import type { TransformClient, TransformResult } from "./transformClient";
import { PICKER_CLOSE_DELAY_MS, useSelectionTransform, type SelectionTransformDeps } from "./useSelectionTransform";

/** The native side as the rewrite sees it: one clipboard, an application with a selection, a log. */
class FakeDesktop {
  clipboard: string | null = "ORIGINAL";
  appSelection = "teh quick fox";
  pasted: string[] = [];
  calls: string[] = [];
  failPaste = false;
  failRegister: string | null = null;
  /** The user's keys, as the desktop reports them the moment the combination is grabbed. */
  pressOnRegister = false;
  handlers = new Map<string, (e: ShellEvent<unknown>) => void>();
  /** Commands that wait, once, for the test to let them finish (the copy's wait for the application). */
  gates = new Map<string, Promise<void>>();

  hold(cmd: string): () => void {
    let release = () => {};
    this.gates.set(cmd, new Promise<void>((resolve) => (release = resolve)));
    return release;
  }

  invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push(cmd);
    switch (cmd) {
      case "selection_transform_snapshot_clipboard":
        if (this.clipboard === null) throw "could not read clipboard: no text";
        return this.clipboard;
      case "selection_transform_read_selection": {
        this.clipboard = "";
        this.clipboard = this.appSelection;
        const gate = this.gates.get(cmd);
        this.gates.delete(cmd);
        if (gate) await gate;
        return this.clipboard;
      }
      case "selection_transform_paste":
        if (this.failPaste) throw "paste failed: no window";
        this.clipboard = String(args.transformed);
        this.pasted.push(String(args.transformed));
        return null;
      case "selection_transform_restore_clipboard":
        if (args.previous !== null && args.previous !== undefined) this.clipboard = String(args.previous);
        return null;
      case "register_selection_transform_hotkey":
        if (this.failRegister) throw this.failRegister;
        this.calls[this.calls.length - 1] += ` ${String(args.accelerator)}`;
        if (this.pressOnRegister) this.press();
        return null;
      case "unregister_selection_transform_hotkey":
        return null;
      case "get_active_window_context":
        return { rawProcess: "slack.exe", rawTitle: "general - Slack" };
      default:
        throw `unexpected ${cmd}`;
    }
  };

  listen: Listen = async (event, handler) => {
    const mine = handler as (e: ShellEvent<unknown>) => void;
    this.handlers.set(event, mine);
    return () => {
      if (this.handlers.get(event) === mine) this.handlers.delete(event);
    };
  };

  press() {
    this.handlers.get("murvo:selection-hotkey")?.({ event: "murvo:selection-hotkey", id: 1, payload: "pressed" });
  }
}

function transformer(reply: (presetId: string) => Promise<TransformResult>) {
  const calls: unknown[] = [];
  const client: TransformClient = {
    transform: (token, request) => {
      calls.push({ token, ...request });
      return reply(request.presetId);
    },
  };
  return { client, calls };
}

const success = (text = "The quick fox."): TransformResult => ({ status: "success", presetId: "polish", targetLanguage: "English", message: "ok", transformedText: text });

function setup(over: Partial<SelectionTransformDeps> = {}, settings: Record<string, unknown> = { enabled: true, selectionTransformEnabled: true, selectionTransformHotkey: "Ctrl+Shift+J" }) {
  const desktop = new FakeDesktop();
  const storage = new MemoryStorage();
  storage.setItem(storageKeys.windowAwareSettings, JSON.stringify(settings));
  const t = transformer(async () => success());
  const log = vi.fn();
  const deps: SelectionTransformDeps = {
    inShell: true,
    invoke: desktop.invoke,
    listen: desktop.listen,
    timers: { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
    storage,
    windowAwareRevision: 0,
    getSessionToken: () => "tok",
    getOutputLanguage: () => "English",
    getTransformClient: () => t.client,
    loadClient: async (invoke) => createSelectionTransformClient(invoke),
    lookup: async (options) => {
      const found = await lookupActiveWindow(options);
      return { appKey: found.appKey, suggest: [...found.suggest], caption: found.caption };
    },
    log,
    ...over,
  };
  const view = renderHook((p: SelectionTransformDeps) => useSelectionTransform(p), { initialProps: deps });
  return { desktop, storage, view, deps, transform: t, log };
}

const flush = () => act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});

describe("the selected-text rewrite", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("registers the hotkey, captures on press, rewrites, pastes and puts the clipboard back", async () => {
    const { desktop, view, transform } = setup();
    await flush();
    expect(desktop.calls).toContain("register_selection_transform_hotkey Ctrl+Shift+J");
    await act(async () => desktop.press());
    await flush();
    expect(view.result.current).toMatchObject({ pickerOpen: true, selection: "teh quick fox", pickerSuggestion: { appKey: "slack", suggest: ["slack_dm"], caption: "Because you're in Slack" } });
    await act(() => view.result.current.pick("polish"));
    expect(transform.calls).toEqual([{ token: "tok", presetId: "polish", text: "teh quick fox", targetLanguage: "English" }]);
    expect(desktop.pasted).toEqual(["The quick fox."]);
    expect(desktop.clipboard).toBe("ORIGINAL");
    expect(view.result.current.pickerOpen).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(PICKER_CLOSE_DELAY_MS));
    expect(view.result.current.pickerOpen).toBe(false);
    // the close after a paste does not restore twice
    expect(desktop.calls.filter((c) => c === "selection_transform_restore_clipboard")).toHaveLength(1);
  });

  it("hears a press that comes the moment the hotkey is registered", async () => {
    const desktop = new FakeDesktop();
    desktop.pressOnRegister = true;
    const { view } = setup({ invoke: desktop.invoke, listen: desktop.listen });
    await flush();
    await flush();
    expect(view.result.current).toMatchObject({ pickerOpen: true, selection: "teh quick fox" });
  });

  it.each([
    ["a blank selection", (d: FakeDesktop) => (d.appSelection = "  \n")],
    ["a failing copy", (d: FakeDesktop) => {
      const real = d.invoke;
      d.invoke = async (cmd, args) => {
        if (cmd === "selection_transform_read_selection") {
          d.clipboard = "";
          throw "press c failed: no display";
        }
        return real(cmd, args);
      };
    }],
  ])("%s opens nothing and leaves the clipboard as it was", async (_name, arrange) => {
    const desktop = new FakeDesktop();
    desktop.clipboard = "KEEP";
    arrange(desktop);
    const { view } = setup({ invoke: (c, a) => desktop.invoke(c, a) });
    await act(() => view.result.current.capture());
    expect(view.result.current.pickerOpen).toBe(false);
    expect(desktop.clipboard).toBe("KEEP");
  });

  it("closing the picker without a paste puts the clipboard back", async () => {
    const { desktop, view } = setup();
    await act(() => view.result.current.capture());
    expect(desktop.clipboard).toBe("teh quick fox");
    await act(async () => view.result.current.closePicker());
    await flush();
    expect(desktop.clipboard).toBe("ORIGINAL");
  });

  it("a second capture while the picker is open keeps the first snapshot", async () => {
    const { desktop, view } = setup();
    await act(() => view.result.current.capture());
    desktop.appSelection = "second selection";
    await act(() => view.result.current.capture());
    expect(view.result.current.selection).toBe("second selection");
    await act(() => view.result.current.pick("polish"));
    expect(desktop.clipboard).toBe("ORIGINAL");
  });

  it("the close timer of one capture never closes a newer picker", async () => {
    const { desktop, view } = setup();
    await act(() => view.result.current.capture());
    await act(() => view.result.current.pick("polish"));
    desktop.appSelection = "new text";
    await act(() => view.result.current.capture());
    await act(() => vi.advanceTimersByTimeAsync(PICKER_CLOSE_DELAY_MS * 2));
    expect(view.result.current).toMatchObject({ pickerOpen: true, selection: "new text" });
  });

  it.each([
    ["a new selection opens its picker", "new text", true],
    ["a blank one lets the pasted picker close", "  ", false],
  ])("a press while the pasted picker waits to close: %s", async (_name, selected, open) => {
    const { desktop, view } = setup();
    await act(() => view.result.current.capture());
    await act(() => view.result.current.pick("polish"));
    desktop.clipboard = "COPIED AFTER THE PASTE";
    desktop.appSelection = selected;
    const release = desktop.hold("selection_transform_read_selection");
    let capturing: Promise<void> = Promise.resolve();
    act(() => {
      capturing = view.result.current.capture();
    });
    await act(() => vi.advanceTimersByTimeAsync(PICKER_CLOSE_DELAY_MS * 2));
    await act(async () => {
      release();
      await capturing;
    });
    await act(() => vi.advanceTimersByTimeAsync(PICKER_CLOSE_DELAY_MS * 2));
    expect(view.result.current.pickerOpen).toBe(open);
    if (open) {
      expect(view.result.current).toMatchObject({ selection: "new text", resultText: null });
      await act(async () => view.result.current.closePicker());
      await flush();
    }
    expect(desktop.clipboard).toBe("COPIED AFTER THE PASTE");
  });

  it("a failed paste restores, shows the reworded error and keeps the snapshot for the next try", async () => {
    const { desktop, view } = setup();
    await act(() => view.result.current.capture());
    desktop.failPaste = true;
    await act(() => view.result.current.pick("polish"));
    expect(desktop.clipboard).toBe("ORIGINAL");
    expect(view.result.current.resultError).toBe("Rewrite failed. Please try again.");
    expect(view.result.current.pickerOpen).toBe(true);
    desktop.failPaste = false;
    await act(() => view.result.current.pick("shorter"));
    expect(desktop.pasted).toEqual(["The quick fox."]);
    expect(desktop.clipboard).toBe("ORIGINAL");
  });

  it("a rewrite that ends after the picker closed pastes nothing", async () => {
    let finish: (r: TransformResult) => void = () => {};
    const t = transformer(() => new Promise((resolve) => (finish = resolve)));
    const { desktop, view } = setup({ getTransformClient: () => t.client });
    await act(() => view.result.current.capture());
    let picking: Promise<void> = Promise.resolve();
    act(() => {
      picking = view.result.current.pick("polish");
    });
    expect(view.result.current.transformBusy).toBe(true);
    await act(async () => view.result.current.closePicker());
    await act(async () => {
      finish(success());
      await picking;
    });
    expect(desktop.pasted).toEqual([]);
    expect(desktop.clipboard).toBe("ORIGINAL");
  });

  // A rewrite that answers only when the test says so, one per pick.
  function heldRewrites() {
    const pending: Array<(r: TransformResult) => void> = [];
    const t = transformer(() => new Promise((resolve) => pending.push(resolve)));
    return { t, finish: (i: number, text?: string) => pending[i](success(text)) };
  }

  it.each([
    ["closing the picker", async (v: ReturnType<typeof setup>["view"]) => {
      await act(async () => v.result.current.closePicker());
      await flush();
    }],
    ["a second press on another selection", async () => {}],
  ])("%s while a rewrite runs leaves the next picker usable; the old result is never pasted", async (_name, interrupt) => {
    const rewrites = heldRewrites();
    const { desktop, view } = setup({ getTransformClient: () => rewrites.t.client });
    await act(() => view.result.current.capture());
    act(() => void view.result.current.pick("polish"));
    expect(view.result.current.transformBusy).toBe(true);
    await interrupt(view);
    desktop.appSelection = "adn the second one";
    await act(() => view.result.current.capture());
    expect(view.result.current).toMatchObject({ pickerOpen: true, selection: "adn the second one", transformBusy: false });
    act(() => void view.result.current.pick("shorter"));
    expect(view.result.current.transformBusy).toBe(true);
    await act(async () => rewrites.finish(0, "stale rewrite"));
    await flush();
    expect(desktop.pasted).toEqual([]);
    expect(view.result.current.transformBusy).toBe(true);
    await act(async () => rewrites.finish(1, "And the second one."));
    await flush();
    expect(desktop.pasted).toEqual(["And the second one."]);
    expect(desktop.clipboard).toBe("ORIGINAL");
    expect(view.result.current.transformBusy).toBe(false);
  });

  it("a second press before the first copy came back keeps the user's clipboard", async () => {
    const { desktop, view } = setup();
    await flush();
    const release = desktop.hold("selection_transform_read_selection");
    await act(async () => desktop.press());
    await flush();
    await act(async () => desktop.press());
    await flush();
    await act(async () => release());
    await flush();
    expect(view.result.current).toMatchObject({ pickerOpen: true, selection: "teh quick fox" });
    await act(async () => view.result.current.closePicker());
    await flush();
    expect(desktop.clipboard).toBe("ORIGINAL");
  });

  it("closing the picker while its capture still runs puts the clipboard back once the copy is done", async () => {
    const { desktop, view } = setup();
    const release = desktop.hold("selection_transform_read_selection");
    let capturing: Promise<void> = Promise.resolve();
    act(() => {
      capturing = view.result.current.capture();
    });
    await flush();
    await act(async () => view.result.current.closePicker());
    await act(async () => {
      release();
      await capturing;
    });
    await flush();
    expect(view.result.current.pickerOpen).toBe(false);
    expect(desktop.clipboard).toBe("ORIGINAL");
  });

  it("what the user copies elsewhere while the picker is open is what a later press keeps", async () => {
    const { desktop, view } = setup();
    await act(() => view.result.current.capture());
    desktop.clipboard = "COPIED MEANWHILE";
    desktop.appSelection = "second selection";
    await act(() => view.result.current.capture());
    await act(async () => view.result.current.closePicker());
    await flush();
    expect(desktop.clipboard).toBe("COPIED MEANWHILE");
  });

  it("Copy after a failed paste: the copied rewrite stays on the clipboard when the picker closes", async () => {
    const { desktop, deps, view } = setup();
    view.unmount();
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text: string) => void (desktop.clipboard = text) },
    });
    try {
      function Road() {
        return <SelectionRewritePicker rewrite={useSelectionTransform(deps)} />;
      }
      render(<Road />);
      await flush();
      await act(async () => desktop.press());
      await flush();
      desktop.failPaste = true;
      fireEvent.click(screen.getByRole("button", { name: "Polish" }));
      await flush();
      expect(screen.getByText("Rewrite failed. Please try again. Try another rewrite option.")).toBeTruthy();
      expect(desktop.clipboard).toBe("ORIGINAL");
      fireEvent.click(screen.getByRole("button", { name: "Copy" }));
      await flush();
      expect(desktop.clipboard).toBe("The quick fox.");
      fireEvent.click(screen.getByRole("button", { name: "Close" }));
      await flush();
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(desktop.clipboard).toBe("The quick fox.");
    } finally {
      Reflect.deleteProperty(navigator, "clipboard");
    }
  });

  it.each([
    ["no session", { getSessionToken: () => " " }, async () => success(), "Log in to rewrite selected text."],
    ["not implemented", {}, async (): Promise<TransformResult> => ({ status: "not_implemented", presetId: "tweet", targetLanguage: null, message: "later" }), '"tweet" is queued but not yet available on the backend.'],
    ["a refusal", {}, async (): Promise<TransformResult> => Promise.reject(new Error("Transformation failed (502). Please try again later.")), "Service is unavailable. Please try again."],
  ])("%s: the error, the picker stays open", async (_name, over, reply, error) => {
    const t = transformer(reply);
    const { view, desktop } = setup({ getTransformClient: () => t.client, ...over });
    await act(() => view.result.current.capture());
    await act(() => view.result.current.pick("tweet"));
    expect(view.result.current).toMatchObject({ pickerOpen: true, resultError: error, transformBusy: false });
    expect(desktop.pasted).toEqual([]);
  });

  it("ignores an unknown preset; no suggestion with app suggestions off", async () => {
    const { view, transform } = setup({}, { enabled: false, selectionTransformEnabled: true, selectionTransformHotkey: "Ctrl+Shift+J" });
    await act(() => view.result.current.capture());
    expect(view.result.current.pickerSuggestion).toBeNull();
    await act(() => view.result.current.pick("fancy"));
    expect(transform.calls).toEqual([]);
  });

  it("switched off: unregistered at once; a registration failure is logged and reported until one succeeds", async () => {
    const { desktop, view, deps, storage, log } = setup();
    await flush();
    storage.setItem(storageKeys.windowAwareSettings, JSON.stringify({ selectionTransformEnabled: false, selectionTransformHotkey: "Ctrl+Shift+J" }));
    view.rerender({ ...deps, windowAwareRevision: 1 });
    await flush();
    expect(desktop.calls.slice(-2)).toEqual(["unregister_selection_transform_hotkey", "unregister_selection_transform_hotkey"]);
    expect(desktop.handlers.size).toBe(0);
    desktop.failRegister = "hotkey already taken";
    storage.setItem(storageKeys.windowAwareSettings, JSON.stringify({ selectionTransformEnabled: true, selectionTransformHotkey: "Ctrl+Alt+T" }));
    view.rerender({ ...deps, windowAwareRevision: 2 });
    await flush();
    expect(log).toHaveBeenCalledWith("selection-transform hotkey registration failed", "hotkey already taken");
    expect(desktop.handlers.size).toBe(0);
    expect(view.result.current.hotkeyFailure).toEqual({ accelerator: "Ctrl+Alt+T", reason: "hotkey already taken" });
    desktop.failRegister = null;
    view.rerender({ ...deps, windowAwareRevision: 3 });
    await flush();
    expect(view.result.current.hotkeyFailure).toBeNull();
  });

  it("outside the shell nothing is registered and a capture finds nothing", async () => {
    const invoke = vi.fn();
    const { view } = setup({ inShell: false, invoke });
    await act(() => view.result.current.capture());
    expect(invoke).not.toHaveBeenCalled();
    expect(view.result.current.pickerOpen).toBe(false);
  });
});
