import { describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import { errorText } from "../runtime/errorText";
import { resetLocalData, resetStatusMessage } from "./localData";
import { storageKeys } from "./storageKeys";

const desktopKeys = {
  [storageKeys.settings]: "{}",
  [storageKeys.settingsAcked]: "[]",
  [storageKeys.consent]: "{}",
};
const survivors = {
  [storageKeys.rewriteOptIn]: "{}",
  [storageKeys.customDictionary]: "[]",
  [storageKeys.windowAwareSettings]: "{}",
};

describe("resetLocalData", () => {
  it("removes only the desktop keys and clears the keychain through the command", async () => {
    const storage = new MemoryStorage({ ...desktopKeys, ...survivors });
    const invoke = vi.fn().mockResolvedValue(null);
    const result = await resetLocalData({ storage, invoke: invoke as never });
    expect(result).toEqual({ storageKeysCleared: 3, keychainCleared: "yes", errors: [] });
    expect([...storage.map.keys()].sort()).toEqual(Object.keys(survivors).sort());
    expect(invoke).toHaveBeenCalledWith("murvo_secure_session_clear");
  });

  it("reports each failure and keeps going", async () => {
    const storage = new MemoryStorage(desktopKeys);
    storage.failRemove.add(storageKeys.consent);
    const invoke = vi.fn().mockRejectedValue("Secret Service is not running");
    const result = await resetLocalData({ storage, invoke: invoke as never });
    expect(result).toEqual({
      storageKeysCleared: 2,
      keychainCleared: "no",
      errors: [
        "failed to remove murvo.desktop.consent.v1: storage is read-only",
        "failed to clear keychain: Secret Service is not running",
      ],
    });
  });

  it("skips the keychain outside the shell", async () => {
    expect(await resetLocalData({ storage: new MemoryStorage(desktopKeys) })).toEqual({
      storageKeysCleared: 3,
      keychainCleared: "skipped",
      errors: [],
    });
  });
});

describe("reset status sentence", () => {
  it.each<[string, Parameters<typeof resetStatusMessage>[0], string]>([
    ["three entries and keychain", { storageKeysCleared: 3, keychainCleared: "yes", errors: [] }, "Cleared 3 local data entries and the keychain session."],
    ["three entries outside the shell", { storageKeysCleared: 3, keychainCleared: "skipped", errors: [] }, "Cleared 3 local data entries."],
    ["one entry", { storageKeysCleared: 1, keychainCleared: "skipped", errors: [] }, "Cleared 1 local data entry."],
    ["nothing", { storageKeysCleared: 0, keychainCleared: "yes", errors: [] }, "Cleared 0 local data entries and the keychain session."],
    [
      "partial failure",
      { storageKeysCleared: 2, keychainCleared: "no", errors: ["failed to remove k: x", "failed to clear keychain: y"] },
      "Cleared 2 local data entries, but 2 entries could not be removed. Try again, then contact support if it keeps failing.",
    ],
    [
      "one failure",
      { storageKeysCleared: 1, keychainCleared: "yes", errors: ["failed to remove k: x"] },
      "Cleared 1 local data entry, but 1 entry could not be removed. Try again, then contact support if it keeps failing.",
    ],
  ])("%s", (_name, result, sentence) => {
    expect(resetStatusMessage(result)).toBe(sentence);
  });

  it.each<[unknown, string]>([
    ["plain", "plain"],
    [new Error("from error"), "from error"],
    [{ message: "from object" }, "from object"],
    [{ message: 3 }, "[object Object]"],
    [404, "404"],
  ])("error text of %j", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
