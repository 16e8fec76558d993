// The web interface's own grammar for hotkey texts. Every dictation hotkey is stored in one
// canonical form; the native side parses it again with its own, narrower grammar.

import { currentPlatformText } from "../runtime/platformText";

/**
 * The dictation hotkey of a new profile on a platform. Linux desktops take Alt+Space for the window
 * menu (openbox, GNOME, Xfce) or the launcher (KDE), so there it is the native side's own fallback.
 */
export function defaultHotkeyFor(platformText: string | null | undefined): string {
  return /linux/i.test(platformText ?? "") ? "CommandOrControl+Shift+Space" : "Alt+Space";
}

export const defaultHotkey = defaultHotkeyFor(currentPlatformText());

export const canonicalModifierOrder = ["CommandOrControl", "Ctrl", "Cmd", "Alt", "Shift", "Super"] as const;
export type AcceleratorModifier = (typeof canonicalModifierOrder)[number];

const modifierWords: Record<string, AcceleratorModifier> = {
  ctrl: "Ctrl",
  control: "Ctrl",
  cmd: "Cmd",
  command: "Cmd",
  meta: "Cmd",
  commandorcontrol: "CommandOrControl",
  cmdorctrl: "CommandOrControl",
  cmdorcontrol: "CommandOrControl",
  alt: "Alt",
  option: "Alt",
  opt: "Alt",
  shift: "Shift",
  super: "Super",
  win: "Super",
  windows: "Super",
};

const range = (prefix: string, from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => `${prefix}${from + i}`);

/** The 117 key names, in the form they are written. */
export const acceleratorKeyNames: readonly string[] = [
  ...Array.from({ length: 26 }, (_, i) => String.fromCharCode(65 + i)),
  ...range("", 0, 9),
  ...range("F", 1, 24),
  "Space", "Tab", "Enter", "Return", "Escape", "Esc", "Backspace", "Delete", "Insert",
  "Up", "Down", "Left", "Right", "Home", "End", "PageUp", "PageDown",
  "Plus", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Slash", "Semicolon", "Quote",
  "Comma", "Period", "Backquote",
  "PrintScreen", "ScrollLock", "Pause", "NumLock", "CapsLock",
  "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute", "MediaPlayPause", "MediaStop", "MediaTrackNext",
  "MediaTrackPrevious",
  ...range("Numpad", 0, 9),
  "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter",
];

const keyByLowerName = new Map<string, string>(acceleratorKeyNames.map((name) => [name.toLowerCase(), name]));
// "Return" and "Esc" never appear in a normalised accelerator; "spacebar" is one more way to say Space.
keyByLowerName.set("return", "Enter");
keyByLowerName.set("esc", "Escape");
keyByLowerName.set("spacebar", "Space");

/** The canonical form of an accelerator text, or null when it is not a valid accelerator. */
export function toNormalizedAccelerator(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  if (trimmed === "") return null;
  const parts = trimmed
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  if (parts.length < 2) return null;

  const modifiers = new Set<AcceleratorModifier>();
  let key: string | null = null;
  for (const part of parts) {
    const lower = part.toLowerCase();
    const modifier = modifierWords[lower];
    if (modifier !== undefined) {
      if (modifiers.has(modifier)) return null;
      modifiers.add(modifier);
      continue;
    }
    if (key !== null) return null;
    const canonical = keyByLowerName.get(lower);
    if (canonical === undefined) return null;
    key = canonical;
  }
  if (key === null) return null;
  if (modifiers.has("CommandOrControl") && (modifiers.has("Ctrl") || modifiers.has("Cmd"))) return null;
  return [...canonicalModifierOrder.filter((m) => modifiers.has(m)), key].join("+");
}

/** What the key caps show for an accelerator, in the words of the platform. */
export function displayAccelerator(text: string | null | undefined, onMac: boolean): string {
  if (!text) return text ?? "";
  return text
    .split("+")
    .map((part) => {
      const trimmed = part.trim();
      switch (trimmed.toLowerCase()) {
        case "commandorcontrol":
        case "cmdorctrl":
        case "cmdorcontrol":
          return onMac ? "Cmd" : "Ctrl";
        case "control":
        case "ctrl":
          return "Ctrl";
        case "cmd":
        case "command":
        case "meta":
        case "super":
        case "win":
        case "windows":
          return onMac ? "Cmd" : "Win";
        case "option":
        case "opt":
          return "Alt";
        default:
          return trimmed;
      }
    })
    .join("+");
}

/** The key caps of the configured hotkey on this platform, the default's when none is set. */
export function shownHotkey(hotkey: string | null | undefined): string {
  return displayAccelerator(hotkey?.trim() || defaultHotkey, isMacPlatform(typeof navigator !== "undefined" ? navigator.platform : ""));
}

/** Whether a platform name (navigator.platform and the like) names a Mac. */
export function isMacPlatform(platformName: string | null | undefined): boolean {
  return typeof platformName === "string" && platformName.toLowerCase().includes("mac");
}
