import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { defaultSettingsRecord } from "./settings";
import { storageKeys } from "./storageKeys";
import { useSettingsRecord } from "./useSettingsRecord";
import { saveHotkey } from "./saveHotkey";

const stored = (storage: MemoryStorage) => JSON.parse(storage.getItem(storageKeys.settings)!);

describe("useSettingsRecord", () => {
  it("loads once, saves at start, and saves each field through its own setter", () => {
    const storage = new MemoryStorage({ [storageKeys.settings]: JSON.stringify({ ...defaultSettingsRecord(), mode: "translate", hotkey: "Ctrl+Shift+D" }) });
    const { result } = renderHook(() => useSettingsRecord(storage));
    expect(result.current).toMatchObject({ mode: "translate", hotkey: "Ctrl+Shift+D", pasteBehavior: "direct" });
    expect(stored(storage)).toMatchObject({ mode: "translate", hotkey: "Ctrl+Shift+D" });
    const cases = [
      ["setMode", "mode", "clean"],
      ["setInputLanguage", "inputLanguage", "he"],
      ["setPasteBehavior", "pasteBehavior", "clipboard"],
      ["setAutoCopy", "autoCopy", false],
      ["setHotkeyBehavior", "hotkeyBehavior", "hold"],
      ["setStreamingTranscription", "streamingTranscription", true],
      ["setBackendUrl", "backendUrl", "http://127.0.0.1:9"],
      ["setShowAdvancedSmartTransforms", "showAdvancedSmartTransforms", true],
    ] as const;
    for (const [setter, field, value] of cases) {
      act(() => (result.current[setter] as (v: unknown) => void)(value));
      expect(result.current[field]).toBe(value);
      expect(result.current.get()[field]).toBe(value);
      expect(stored(storage)[field]).toBe(value);
    }
  });

  it("update sets several fields in one change; the token never reaches storage", () => {
    const storage = new MemoryStorage();
    const { result } = renderHook(() => useSettingsRecord(storage));
    act(() => result.current.update({ mode: "transcribe_only", outputLanguage: "Hebrew" }));
    expect(stored(storage)).toMatchObject({ mode: "transcribe_only", outputLanguage: "Hebrew", authToken: "" });
  });

  it("a captured hotkey is applied only when it was stored; a refused or unstorable one changes nothing", () => {
    const storage = new MemoryStorage();
    const { result } = renderHook(() => useSettingsRecord(storage));
    const save = (accelerator: string) => {
      let saved = false;
      act(() => void (saved = saveHotkey(storage, result.current, accelerator)));
      return saved;
    };
    expect(save("shift+ctrl+k")).toBe(true);
    expect([result.current.hotkey, stored(storage).hotkey]).toEqual(["Ctrl+Shift+K", "Ctrl+Shift+K"]);
    expect(save("Ctrl+A+B")).toBe(false);
    storage.failSet = true;
    expect(save("Alt+J")).toBe(false);
    // neither applied (and so not registered) nor stored
    expect([result.current.hotkey, result.current.get().hotkey]).toEqual(["Ctrl+Shift+K", "Ctrl+Shift+K"]);
    storage.failSet = false;
    expect(stored(storage).hotkey).toBe("Ctrl+Shift+K");
    // without any storage the hotkey holds for this run
    const { result: bare } = renderHook(() => useSettingsRecord(null));
    let saved = false;
    act(() => void (saved = saveHotkey(null, bare.current, "Alt+J")));
    expect([saved, bare.current.hotkey]).toEqual([true, "Alt+J"]);
  });
});
