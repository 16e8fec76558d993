// Turns one key press in the armed hotkey field into an accelerator, or into the reason it is refused.
// Only what the accelerator normaliser accepts comes out, in its normalised form, so the field can
// never hand a text to the native registration that the stored settings would not hold.
import type { Translator } from "../i18n/i18n";
import { displayAccelerator, toNormalizedAccelerator } from "./accelerator";

export interface CapturedKey {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export type CaptureOutcome =
  /** A modifier alone: the field stays armed and shows what is held so far. */
  | { kind: "pending"; message: string }
  /** Refused: the field stays armed and shows why. */
  | { kind: "refused"; message: string }
  | { kind: "accelerator"; accelerator: string; display: string };

type HeldModifier = "Ctrl" | "Alt" | "Win" | "Shift";

const modifierCodes: Readonly<Record<string, HeldModifier>> = {
  ControlLeft: "Ctrl",
  ControlRight: "Ctrl",
  AltLeft: "Alt",
  AltRight: "Alt",
  MetaLeft: "Win",
  MetaRight: "Win",
  OSLeft: "Win",
  OSRight: "Win",
  ShiftLeft: "Shift",
  ShiftRight: "Shift",
};

const namedKeys: Readonly<Record<string, string>> = {
  Space: "Space",
  Enter: "Enter",
  Tab: "Tab",
  Backspace: "Backspace",
  Delete: "Delete",
  ArrowLeft: "Left",
  ArrowRight: "Right",
  ArrowUp: "Up",
  ArrowDown: "Down",
};

/** Keys that type or move the caret: grabbing them without Ctrl, Alt or Win would break typing everywhere. */
const typingKeys = new Set(["Space", "Enter", "Tab", "Backspace", "Delete", "Left", "Right", "Up", "Down"]);

/**
 * The key named from its physical code: letters, digits, F1-F12 and the named keys; null for any
 * other. F13 and above are left out: the native grammar cannot grab them, so a saved Alt+F13 would
 * only ever fail to register.
 */
export function keyNameFromCode(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-2])$/.exec(code);
  if (m) return code;
  return namedKeys[code] ?? null;
}

export function captureHotkey(event: CapturedKey, t: Translator, onMac = false): CaptureOutcome {
  const held = new Set<HeldModifier>();
  if (event.ctrlKey) held.add("Ctrl");
  if (event.altKey) held.add("Alt");
  if (event.metaKey) held.add("Win");
  if (event.shiftKey) held.add("Shift");
  const ownModifier = modifierCodes[event.code];
  if (ownModifier) held.add(ownModifier);
  const modifiers = (["Ctrl", "Alt", "Win", "Shift"] as const).filter((m) => held.has(m));

  if (ownModifier) return { kind: "pending", message: `${modifiers.join("+")}+…` };

  const key = keyNameFromCode(event.code);
  if (key === null) return { kind: "refused", message: t("settings.hotkey.invalid_key") };

  const strong = held.has("Ctrl") || held.has("Alt") || held.has("Win");
  if (!strong && /^[A-Z0-9]$/.test(key)) {
    return {
      kind: "refused",
      message: `Shift+${key}${t("settings.hotkey.shift_warning_middle")}${key} — ${t("settings.hotkey.shift_warning_suffix")}`,
    };
  }
  // Shift alone does not make a typing key safe: the refusal names the key by itself
  if (!strong && typingKeys.has(key)) return { kind: "refused", message: `${key}${t("settings.hotkey.space_modifier_suffix")}` };

  const accelerator = toNormalizedAccelerator([...modifiers, key].join("+"));
  // a function key alone is one part, which the normaliser does not take
  if (accelerator === null) return { kind: "refused", message: `${key}${t("settings.hotkey.space_modifier_suffix")}` };
  return { kind: "accelerator", accelerator, display: displayAccelerator(accelerator, onMac) };
}
