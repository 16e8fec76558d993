import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { defaultSettingsRecord } from "./settings";
import { storageKeys } from "./storageKeys";
import { useSettingsRecord } from "./useSettingsRecord";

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
});
