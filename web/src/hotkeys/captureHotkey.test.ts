import { describe, expect, it } from "vitest";
import { englishTranslator } from "../i18n/i18n";
import { captureHotkey, type CapturedKey } from "./captureHotkey";

const press = (code: string, mods: string[] = []): CapturedKey => ({
  code,
  ctrlKey: mods.includes("ctrl"),
  altKey: mods.includes("alt"),
  metaKey: mods.includes("meta"),
  shiftKey: mods.includes("shift"),
});

const capital = (k: string) => `Shift+${k} would fire every time you type a capital ${k} — add Ctrl, Alt, or Win.`;
const needs = (k: string) => `${k} needs Ctrl, Alt, or Win with it.`;
const invalid = "That key can't be a hotkey — try a letter, digit, F-key, or Space.";

describe("captureHotkey", () => {
  it.each<[string, CapturedKey, string, string]>([
    ["Ctrl+Shift+K", press("KeyK", ["ctrl", "shift"]), "Ctrl+Shift+K", "Ctrl+Shift+K"],
    ["Ctrl+Shift+F9", press("F9", ["ctrl", "shift"]), "Ctrl+Shift+F9", "Ctrl+Shift+F9"],
    ["Super is Win, and sorts last", press("KeyT", ["meta", "shift"]), "Shift+Super+T", "Shift+Win+T"],
    ["all four modifiers", press("Digit7", ["shift", "meta", "alt", "ctrl"]), "Ctrl+Alt+Shift+Super+7", "Ctrl+Alt+Shift+Win+7"],
    ["Alt+Space", press("Space", ["alt"]), "Alt+Space", "Alt+Space"],
    ["Ctrl+Enter", press("Enter", ["ctrl"]), "Ctrl+Enter", "Ctrl+Enter"],
    ["Shift with a function key", press("F9", ["shift"]), "Shift+F9", "Shift+F9"],
    ["F12, the last function key the native grammar knows", press("F12", ["alt"]), "Alt+F12", "Alt+F12"],
    ["Alt+Left", press("ArrowLeft", ["alt"]), "Alt+Left", "Alt+Left"],
  ])("%s is saved", (_name, key, accelerator, display) => {
    expect(captureHotkey(key, englishTranslator)).toEqual({ kind: "accelerator", accelerator, display });
  });

  it.each<[string, CapturedKey, string]>([
    ["Enter alone", press("Enter"), needs("Enter")],
    ["Tab alone", press("Tab"), needs("Tab")],
    ["Backspace alone", press("Backspace"), needs("Backspace")],
    ["Delete alone", press("Delete"), needs("Delete")],
    ["an arrow alone", press("ArrowDown"), needs("Down")],
    ["Shift+Enter", press("Enter", ["shift"]), needs("Enter")],
    ["Space alone", press("Space"), needs("Space")],
    ["Shift+Space", press("Space", ["shift"]), needs("Space")],
    ["K alone", press("KeyK"), capital("K")],
    ["Shift+K", press("KeyK", ["shift"]), capital("K")],
    ["a digit alone", press("Digit3"), capital("3")],
    ["F9 alone: one part, which the normaliser refuses", press("F9"), needs("F9")],
    ["Ctrl with the keypad's 1", press("Numpad1", ["ctrl"]), invalid],
    ["Ctrl with Escape", press("Escape", ["ctrl"]), invalid],
    ["F13, which the native grammar cannot grab", press("F13", ["alt"]), invalid],
    ["F24", press("F24", ["ctrl", "shift"]), invalid],
    ["F25 does not exist", press("F25", ["ctrl"]), invalid],
  ])("%s is refused", (_name, key, message) => {
    expect(captureHotkey(key, englishTranslator)).toEqual({ kind: "refused", message });
  });

  it.each<[string, CapturedKey, string]>([
    ["left Control", press("ControlLeft", ["ctrl"]), "Ctrl+…"],
    ["right Control, its flag not yet set", press("ControlRight"), "Ctrl+…"],
    ["Shift after Ctrl and Alt", press("ShiftLeft", ["ctrl", "alt", "shift"]), "Ctrl+Alt+Shift+…"],
    ["the Super key", press("MetaLeft", ["meta"]), "Win+…"],
  ])("%s alone waits for a key", (_name, key, message) => {
    expect(captureHotkey(key, englishTranslator)).toEqual({ kind: "pending", message });
  });

  it("on a Mac the saved text shows Cmd for Super", () => {
    expect(captureHotkey(press("KeyK", ["meta", "shift"]), englishTranslator, true)).toMatchObject({ display: "Shift+Cmd+K" });
  });
});
