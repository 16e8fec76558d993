import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import {
  defaultSettings,
  loadSettings,
  parseStoredSettings,
  persistSettings,
  persistedSettingsKeys,
  requireNonEmptyText,
  saveSettings,
  validateSettings,
  type DesktopSettings,
} from "./settings";
import { storageKeys } from "./storageKeys";
import { usePersistSettingsOnChange } from "./usePersistSettingsOnChange";

const KEY = storageKeys.settings;
const stored = (record: Record<string, unknown>) => JSON.stringify({ ...defaultSettings, ...record });

describe("loading the stored record", () => {
  it.each<[string, string | null, Partial<DesktopSettings> | "defaults"]>([
    ["absent", null, "defaults"],
    ["empty text", "", "defaults"],
    ["unparsable", "{not json", "defaults"],
    ["not an object", "42", "defaults"],
    ["null", "null", "defaults"],
    ["mode in the wrong case loses every field", stored({ mode: "Clean", hotkey: "Ctrl+K", backendUrl: "http://127.0.0.1:9" }), "defaults"],
    ["input language with blanks and capitals", stored({ inputLanguage: " EN " }), { inputLanguage: "en" }],
    ["unknown sensitivity falls back alone", stored({ silenceSensitivity: "fast", outputLanguage: "Hebrew" }), { silenceSensitivity: "medium", outputLanguage: "Hebrew" }],
    ["hotkey is normalised", stored({ hotkey: "ctrl + shift + space" }), { hotkey: "Ctrl+Shift+Space" }],
    ["a stored hotkey stays as stored, the other platforms' default too", stored({ hotkey: "Alt+Space" }), { hotkey: "Alt+Space" }],
    ["a record without a hotkey takes the default", JSON.stringify({ mode: "translate" }), { mode: "translate", hotkey: "CommandOrControl+Shift+Space" }],
    ["hotkey without a modifier loses every field", stored({ hotkey: "Space", mode: "translate" }), "defaults"],
    ["stored token is never returned", stored({ authToken: "secret-token" }), { authToken: "" }],
    ["blank backend URL", stored({ backendUrl: "   " }), "defaults"],
    ["unknown ui language", stored({ uiLanguage: "fr" }), "defaults"],
    ["ui language upper case", stored({ uiLanguage: "RU" }), { uiLanguage: "ru" }],
    ["non-boolean flag falls back", stored({ autoCopy: "no", storeHistory: 1 }), { autoCopy: true, storeHistory: false }],
    ["unknown behaviour and model fall back", stored({ hotkeyBehavior: "press", transcriptionModel: "gpt" }), { hotkeyBehavior: "toggle", transcriptionModel: "auto" }],
    [
      "strategy rebuilt key by key",
      stored({ voicePipelineV2Strategy: { en: "s9", he: "s1", xx: "s1" } }),
      { voicePipelineV2Strategy: { ...defaultSettings.voicePipelineV2Strategy, he: "s1" } },
    ],
    ["strategy not an object", stored({ voicePipelineV2Strategy: "s1" }), { voicePipelineV2Strategy: { ...defaultSettings.voicePipelineV2Strategy } }],
  ])("%s", (_name, text, expected) => {
    const storage = new MemoryStorage(text === null ? {} : { [KEY]: text });
    const loaded = loadSettings(storage);
    expect(loaded).toEqual(expected === "defaults" ? defaultSettings : { ...defaultSettings, ...expected });
  });

  it("drops fields outside the record", () => {
    const loaded = parseStoredSettings(stored({ extra: 1 }));
    expect(loaded).not.toHaveProperty("extra");
    expect(Object.keys(loaded)).toEqual(Object.keys(defaultSettings));
  });

  it("gives the defaults without storage or when reading throws", () => {
    const failing = new MemoryStorage({ [KEY]: stored({ mode: "translate" }) });
    failing.failGet = true;
    expect(loadSettings(failing)).toEqual(defaultSettings);
    expect(loadSettings(null)).toEqual(defaultSettings);
  });

  it("starts a new profile on the platform's hotkey (Linux here) and saves it as it is", () => {
    expect(defaultSettings.hotkey).toBe("CommandOrControl+Shift+Space");
    const storage = new MemoryStorage();
    saveSettings(storage, loadSettings(storage));
    expect(JSON.parse(storage.map.get(KEY)!).hotkey).toBe("CommandOrControl+Shift+Space");
  });

  it("maps every strategy key to s3 by default", () => {
    expect(Object.entries(defaultSettings.voicePipelineV2Strategy)).toEqual(
      ["auto", "en", "he", "ru", "es", "fr", "de", "pt", "zh", "ja"].map((k) => [k, "s3"]),
    );
  });
});

describe("validateSettings failures, in the order they are tested", () => {
  it.each<[Record<string, unknown>, string]>([
    [{ mode: "Clean", pasteBehavior: "paste" }, "mode must be one of: clean, transcribe_only, translate"],
    [{ pasteBehavior: "paste", backendUrl: "" }, "pasteBehavior must be one of: preview, direct, clipboard"],
    [{ backendUrl: 7, inputLanguage: "xx" }, "backendUrl must be a string"],
    [{ backendUrl: " ", inputLanguage: "xx" }, "backendUrl must be non-empty"],
    [{ inputLanguage: "xx", uiLanguage: "xx" }, "inputLanguage must be one of: auto, en, he, ru, es, fr, de, pt, zh, ja"],
    [{ inputLanguage: "" }, "inputLanguage must be non-empty"],
    [{ uiLanguage: "es" }, "uiLanguage must be one of: auto, en, he, ru"],
    [{ uiLanguage: null }, "uiLanguage must be a string"],
    [{ outputLanguage: "", hotkey: "Space" }, "outputLanguage must be non-empty"],
    [{ hotkey: "  Space " }, 'hotkey is not a valid accelerator: "Space"'],
    [{ hotkey: undefined }, "hotkey must be a string"],
  ])("%j", (partial, message) => {
    expect(() => validateSettings(partial)).toThrow(message);
  });

  it.each([
    [" a ", "a"],
    ["x", "x"],
  ])("requireNonEmptyText trims %j", (value, expected) => {
    expect(requireNonEmptyText(value, "f")).toBe(expected);
  });
});

describe("saveSettings", () => {
  it("writes the validated record with the token emptied and returns it", () => {
    const storage = new MemoryStorage();
    const saved = saveSettings(storage, { authToken: " tok ", hotkey: "shift+ctrl+k", inputLanguage: "HE" });
    expect(saved).toMatchObject({ authToken: "tok", hotkey: "Ctrl+Shift+K", inputLanguage: "he" });
    const written = JSON.parse(storage.map.get(KEY)!);
    expect(written.authToken).toBe("");
    expect(written.hotkey).toBe("Ctrl+Shift+K");
    expect(JSON.stringify(written)).not.toContain("tok");
  });

  it("an invalid record writes nothing and gives the defaults", () => {
    const storage = new MemoryStorage();
    expect(saveSettings(storage, { pasteBehavior: "paste", mode: "translate" })).toEqual(defaultSettings);
    expect(storage.writes).toEqual([]);
  });

  it("a failing write is ignored", () => {
    const storage = new MemoryStorage();
    storage.failSet = true;
    expect(saveSettings(storage, { mode: "translate" }).mode).toBe("translate");
  });
});

describe("persistSettings", () => {
  const values = () =>
    Object.fromEntries(persistedSettingsKeys.map((k) => [k, defaultSettings[k]])) as Record<(typeof persistedSettingsKeys)[number], unknown>;

  it("writes the 16 values with the pipeline fields at their defaults", () => {
    const storage = new MemoryStorage({ [KEY]: stored({ voicePipelineV2Enabled: true, voicePipelineV2Strategy: { en: "s1" } }) });
    const result = persistSettings(storage, { ...values(), mode: "translate" } as never);
    expect(result).toMatchObject({ written: true, unsaved: [] });
    const written = JSON.parse(storage.map.get(KEY)!);
    expect(written.mode).toBe("translate");
    expect(written.voicePipelineV2Enabled).toBe(false);
    expect(written.voicePipelineV2Strategy.en).toBe("s3");
    expect(written.authToken).toBe("");
  });

  it("an invalid hotkey keeps its stored value and does not block the other fields", () => {
    const storage = new MemoryStorage({ [KEY]: stored({ hotkey: "Ctrl+Shift+J" }) });
    const result = persistSettings(storage, { ...values(), hotkey: "Space", outputLanguage: "Russian" } as never);
    expect(result.unsaved).toEqual(["hotkey"]);
    expect(result.written).toBe(true);
    const written = JSON.parse(storage.map.get(KEY)!);
    expect(written.hotkey).toBe("Ctrl+Shift+J");
    expect(written.outputLanguage).toBe("Russian");
  });

  it("reports a write that did not happen", () => {
    const storage = new MemoryStorage();
    storage.failSet = true;
    expect(persistSettings(storage, values() as never).written).toBe(false);
    expect(persistSettings(null, values() as never).written).toBe(false);
  });
});

describe("usePersistSettingsOnChange", () => {
  const base = Object.fromEntries(persistedSettingsKeys.map((k) => [k, defaultSettings[k]])) as never as Parameters<
    typeof usePersistSettingsOnChange
  >[0];

  it("saves at the first render and after a change of a persisted value only", () => {
    const storage = new MemoryStorage();
    const results: unknown[] = [];
    const { rerender } = renderHook(({ v }) => usePersistSettingsOnChange(v, storage, (r) => results.push(r.unsaved)), {
      initialProps: { v: base },
    });
    expect(storage.writes).toHaveLength(1);
    rerender({ v: { ...base } });
    expect(storage.writes).toHaveLength(1);
    rerender({ v: { ...base, hotkey: "Space" } });
    expect(storage.writes).toHaveLength(2);
    expect(results.at(-1)).toEqual(["hotkey"]);
    expect(JSON.parse(storage.map.get(KEY)!).hotkey).toBe("CommandOrControl+Shift+Space");
  });
});
