import { describe, expect, it } from "vitest";
import {
  acceleratorKeyNames,
  defaultHotkey,
  defaultHotkeyFor,
  displayAccelerator,
  isMacPlatform,
  shownHotkey,
  toNormalizedAccelerator,
} from "./accelerator";

describe("toNormalizedAccelerator", () => {
  it.each([
    ["alt+space", "Alt+Space"],
    ["Space+Alt", "Alt+Space"],
    ["Shift+Ctrl+K", "Ctrl+Shift+K"],
    ["Option+Space", "Alt+Space"],
    ["Meta+K", "Cmd+K"],
    ["Super+Shift+T", "Shift+Super+T"],
    [" ctrl + shift + space ", "Ctrl+Shift+Space"],
    ["Ctrl+Return", "Ctrl+Enter"],
    ["Ctrl+esc", "Ctrl+Escape"],
    ["Ctrl+spacebar", "Ctrl+Space"],
    ["Ctrl+Plus", "Ctrl+Plus"],
    ["Alt+Numpad5", "Alt+Numpad5"],
    ["Ctrl+F13", "Ctrl+F13"],
    ["win+alt+cmdorctrl+shift+pagedown", "CommandOrControl+Alt+Shift+Super+PageDown"],
    ["Cmd+Ctrl+Alt+Shift+Super+mediatrackprevious", "Ctrl+Cmd+Alt+Shift+Super+MediaTrackPrevious"],
    ["Ctrl++K", "Ctrl+K"],
    ["control+numpadenter", "Ctrl+NumpadEnter"],
  ])("accepts %j as %j", (input, expected) => {
    expect(toNormalizedAccelerator(input)).toBe(expected);
  });

  it.each([
    ["Space"],
    ["Ctrl+"],
    ["Ctrl+Alt"],
    ["Ctrl+A+B"],
    ["Ctrl+Control+K"],
    ["Win+Super+K"],
    ["CmdOrCtrl+Ctrl+K"],
    ["CommandOrControl+Cmd+K"],
    ["Alt+F25"],
    ["Ctrl+F0"],
    ["Ctrl++"],
    ["Ctrl+Hyper"],
    ["   "],
    [""],
    [42],
    [null],
    [undefined],
    [{}],
  ])("rejects %j", (input) => {
    expect(toNormalizedAccelerator(input)).toBeNull();
  });

  it("knows 117 key names, each accepted behind a modifier in any case", () => {
    expect(acceleratorKeyNames).toHaveLength(117);
    expect(new Set(acceleratorKeyNames.map((k) => k.toLowerCase())).size).toBe(117);
    for (const name of acceleratorKeyNames) {
      const normalised = toNormalizedAccelerator(`ctrl+${name.toLowerCase()}`);
      expect(normalised, name).not.toBeNull();
      expect(normalised).not.toMatch(/\+(Return|Esc)$/);
    }
  });

  it("is idempotent on its own output", () => {
    for (const input of ["alt+space", "Super+Shift+T", "cmdorctrl+alt+f12", "Ctrl+Return"]) {
      const once = toNormalizedAccelerator(input);
      expect(toNormalizedAccelerator(once)).toBe(once);
    }
  });
});

describe("displayAccelerator", () => {
  it.each([
    ["CommandOrControl+Shift+Space", false, "Ctrl+Shift+Space"],
    ["CommandOrControl+Shift+Space", true, "Cmd+Shift+Space"],
    ["Super+K", false, "Win+K"],
    ["Super+K", true, "Cmd+K"],
    ["alt+space", false, "alt+space"],
    ["option + K", true, "Alt+K"],
    ["control+meta+x", false, "Ctrl+Win+x"],
    ["", false, ""],
  ])("%j (mac %s) -> %j", (text, mac, expected) => {
    expect(displayAccelerator(text, mac)).toBe(expected);
  });

  it.each([
    ["MacIntel", true],
    ["macOS", true],
    ["Win32", false],
    ["Linux x86_64", false],
    ["", false],
  ])("platform %j is a Mac: %s", (name, mac) => {
    expect(isMacPlatform(name)).toBe(mac);
  });
});

describe("the default hotkey", () => {
  // navigator.platform, a blank, the user agent: what currentPlatformText gives
  it.each([
    ["WebKitGTK on Linux", "Linux x86_64 Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15", "CommandOrControl+Shift+Space"],
    ["Chromium on Linux", "Linux x86_64 Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 Safari/537.36", "CommandOrControl+Shift+Space"],
    ["an empty platform on Linux", " Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/605.1.15", "CommandOrControl+Shift+Space"],
    ["WebView2 on Windows", "Win32 Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/138.0.0.0 Safari/537.36 Edg/138.0.0.0", "Alt+Space"],
    ["a Mac", "MacIntel Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15", "Alt+Space"],
    ["nothing known", "", "Alt+Space"],
    ["no platform text", undefined, "Alt+Space"],
  ])("on %s it is %j", (_name, platformText, expected) => {
    expect(defaultHotkeyFor(platformText)).toBe(expected);
  });

  it("on this engine (Linux) is the native fallback, stored as such and shown as Ctrl+Shift+Space", () => {
    expect(defaultHotkey).toBe("CommandOrControl+Shift+Space");
    // the settings validator keeps it as it is, so the page registers exactly this text
    expect(toNormalizedAccelerator(defaultHotkey)).toBe(defaultHotkey);
    expect(shownHotkey(defaultHotkey)).toBe("Ctrl+Shift+Space");
  });

  it.each([
    ["", "Ctrl+Shift+Space"],
    ["   ", "Ctrl+Shift+Space"],
    [undefined, "Ctrl+Shift+Space"],
    [" Alt+Space ", "Alt+Space"],
    ["Super+Shift+T", "Win+Shift+T"],
  ])("shownHotkey(%j) is %j", (hotkey, shown) => {
    expect(shownHotkey(hotkey)).toBe(shown);
  });
});
