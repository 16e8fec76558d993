import { afterEach, describe, expect, it, vi } from "vitest";
import {
  createWindowKeyHandler,
  ctrlShortcut,
  escapeDecision,
  focusTarget,
  keyboardShortcuts,
  type EscapeContext,
} from "./keyboardShortcuts";

const esc = (over: Partial<EscapeContext>): EscapeContext => ({
  key: "Escape",
  overlayOpen: true,
  defaultPrevented: false,
  insideDialog: false,
  insideEditable: false,
  editableEscapeArmed: false,
  ...over,
});

describe("escapeDecision", () => {
  it.each<[string, Partial<EscapeContext>, string]>([
    ["another key", { key: "Enter" }, "ignore"],
    ["no overlay open", { overlayOpen: false }, "ignore"],
    ["already handled", { defaultPrevented: true }, "ignore"],
    ["inside a dialog", { insideDialog: true, insideEditable: true }, "ignore"],
    ["first press in a text field", { insideEditable: true }, "arm-editable"],
    ["second press in a text field", { insideEditable: true, editableEscapeArmed: true }, "navigate-back"],
    ["outside a text field", {}, "navigate-back"],
  ])("%s -> %s", (_name, over, decision) => {
    expect(escapeDecision(esc(over))).toBe(decision);
  });
});

describe("ctrlShortcut", () => {
  it.each<[string, boolean, boolean, boolean, string]>([
    [",", true, false, false, "open-settings"],
    ["d", true, false, false, "open-settings"],
    ["D", true, false, false, "open-settings"],
    ["h", true, false, false, "open-history"],
    ["k", true, false, false, "open-search"],
    ["C", true, true, false, "open-compose"],
    ["c", true, true, false, "open-compose"],
    ["H", true, true, false, "ignore"],
    ["c", true, false, false, "ignore"],
    ["k", true, false, true, "ignore"],
    ["k", false, false, false, "ignore"],
    ["x", true, false, false, "ignore"],
  ])("%j ctrl %s shift %s editable %s -> %s", (key, ctrlKey, shiftKey, insideEditable, decision) => {
    expect(ctrlShortcut({ key, ctrlKey, shiftKey, insideEditable })).toBe(decision);
  });
});

describe("focusTarget", () => {
  it.each<[string | null, boolean, string]>([
    ["roomRow", true, "roomRow"],
    ["roomRow", false, "heading"],
    ["heading", true, "heading"],
    [null, true, "heading"],
  ])("%s with row %s -> %s", (kind, available, target) => {
    expect(focusTarget({ pendingKind: kind, roomRowAvailable: available })).toBe(target);
  });
});

it("lists the six shortcuts in order", () => {
  expect(keyboardShortcuts.map((s) => `${s.description}: ${s.keys.join("+")}`)).toEqual([
    "Open Settings: Ctrl+,",
    "Open Settings: Ctrl+D",
    "Open History: Ctrl+H",
    "Open History search: Ctrl+K",
    "Open Compose: Ctrl+Shift+C",
    "Back: Escape",
  ]);
});

describe("window key handler", () => {
  let overlay = true;
  const calls: string[] = [];
  const handler = createWindowKeyHandler({
    overlayOpen: () => overlay,
    navigateBack: (s) => calls.push(`back:${s}`),
    openSettings: (s) => calls.push(`settings:${s}`),
    openHistory: (s, o) => calls.push(`history:${s}:${o.focusSearch ? "search" : "list"}`),
    openCompose: () => calls.push("compose"),
  });
  document.body.innerHTML = `
    <input id="search" />
    <div class="hotkey-capture"><span id="cap">Alt+Space</span></div>
    <div role="dialog"><button id="inDialog">x</button></div>
    <button id="plain">p</button>`;
  const el = (id: string) => document.getElementById(id)!;
  const press = (target: Element, init: KeyboardEventInit) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    const listener = (e: Event) => handler(e as KeyboardEvent);
    window.addEventListener("keydown", listener);
    target.dispatchEvent(event);
    window.removeEventListener("keydown", listener);
    return event;
  };
  afterEach(() => {
    calls.length = 0;
    overlay = true;
  });

  it("arms a text field on the first Escape and goes back on the second", () => {
    expect(press(el("search"), { key: "Escape" }).defaultPrevented).toBe(false);
    expect(calls).toEqual([]);
    expect(press(el("search"), { key: "Escape" }).defaultPrevented).toBe(true);
    expect(calls).toEqual(["back:keyboard"]);
  });

  it("any other key disarms", () => {
    press(el("search"), { key: "Escape" });
    press(el("search"), { key: "a" });
    press(el("search"), { key: "Escape" });
    expect(calls).toEqual([]);
  });

  it("treats the hotkey capture field as editable", () => {
    press(el("cap"), { key: "Escape" });
    press(el("cap"), { key: "k", ctrlKey: true });
    expect(calls).toEqual([]);
  });

  it("leaves Escape inside a dialog and without an overlay alone", () => {
    press(el("inDialog"), { key: "Escape" });
    overlay = false;
    press(el("plain"), { key: "Escape" });
    expect(calls).toEqual([]);
  });

  it("runs the Ctrl shortcuts in every view", () => {
    overlay = false;
    const event = press(el("plain"), { key: "k", ctrlKey: true });
    press(el("plain"), { key: "h", ctrlKey: true });
    press(el("plain"), { key: ",", ctrlKey: true });
    press(el("plain"), { key: "C", ctrlKey: true, shiftKey: true });
    press(el("plain"), { key: "H", ctrlKey: true, shiftKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(calls).toEqual(["history:keyboard:search", "history:keyboard:list", "settings:keyboard", "compose"]);
  });

  it("does not read Alt or the Windows key", () => {
    const spy = vi.fn();
    const h = createWindowKeyHandler({ overlayOpen: () => false, navigateBack: spy, openSettings: spy, openHistory: spy, openCompose: spy });
    const event = new KeyboardEvent("keydown", { key: "d", ctrlKey: true, altKey: true, metaKey: true, cancelable: true });
    h(event);
    expect(spy).toHaveBeenCalledTimes(1);
  });
});
