import { describe, expect, it, vi } from "vitest";
import { createKeychainAdapter, createSessionTokenStore, sessionPersistence } from "./sessionToken";

function fakeInvoke(store: { token: string; fail?: string }) {
  const calls: Array<[string, unknown]> = [];
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    if (store.fail === cmd) throw "could not open keychain entry: locked";
    if (cmd === "murvo_secure_session_load") return store.token;
    if (cmd === "murvo_secure_session_save") store.token = String(args?.token);
    if (cmd === "murvo_secure_session_clear") store.token = "";
    return null;
  });
  return { invoke: invoke as never, calls };
}

describe("keychainAdapter", () => {
  it("is available only with both the flag and a command call", () => {
    expect(createKeychainAdapter({ invoke: null, secureStorageAvailable: true }).available).toBe(false);
    expect(createKeychainAdapter({ invoke: fakeInvoke({ token: "" }).invoke, secureStorageAvailable: false }).available).toBe(false);
  });

  it("saves trimmed, clears for a blank token, loads trimmed text only", async () => {
    const store = { token: "" };
    const { invoke, calls } = fakeInvoke(store);
    const adapter = createKeychainAdapter({ invoke, secureStorageAvailable: true });
    await adapter.save("  tok ");
    expect(store.token).toBe("tok");
    await adapter.save("   ");
    expect(calls.map((c) => c[0])).toEqual(["murvo_secure_session_save", "murvo_secure_session_clear"]);
    store.token = " again ";
    expect(await adapter.load()).toBe("again");
  });
});

describe("sessionTokenStore", () => {
  it("reports load and save results and never fails because of the keychain", async () => {
    const store = { token: " saved ", fail: "" };
    const { invoke } = fakeInvoke(store);
    const results: string[] = [];
    const tokens = createSessionTokenStore({
      secureAdapter: createKeychainAdapter({ invoke, secureStorageAvailable: true }),
      onSecureLoadResult: (ok) => results.push(`load:${ok}`),
      onSecureSaveResult: (ok) => {
        results.push(`save:${ok}`);
        throw new Error("observer failure is swallowed");
      },
      onSecureClearResult: (ok) => results.push(`clear:${ok}`),
    });
    expect(await tokens.load()).toBe("saved");
    store.fail = "murvo_secure_session_save";
    await tokens.save("new");
    store.fail = "murvo_secure_session_load";
    expect(await tokens.load()).toBe("new"); // the memory copy survives a failing keychain
    store.fail = "murvo_secure_session_clear";
    await expect(tokens.clear()).resolves.toBeUndefined();
    store.fail = "";
    await tokens.clear();
    expect(results).toEqual(["load:true", "save:false", "load:false", "clear:false", "clear:true"]);
  });

  it("without the keychain keeps the token in memory only", async () => {
    const tokens = createSessionTokenStore({});
    await tokens.save(" t ");
    expect(await tokens.load()).toBe("t");
    await tokens.clear();
    expect(await tokens.load()).toBe("");
  });
});

describe("sessionPersistence", () => {
  it.each([
    ["current", true, true, " tok ", "tok"],
    ["stale before loading", false, false, "tok", ""],
    ["stale while loading", true, false, "tok", ""],
    ["blank", true, true, "  ", ""],
  ])("restoreSavedToken: %s", async (_n, before, after, loaded, expected) => {
    let loadedYet = false;
    const token = await sessionPersistence.restoreSavedToken({
      requestId: 1,
      isCurrent: () => (loadedYet ? after : before),
      load: async () => ((loadedYet = true), loaded),
    });
    expect(token).toBe(expected);
  });

  it("restoreSavedToken gives empty text when loading fails", async () => {
    const token = await sessionPersistence.restoreSavedToken({ requestId: 1, isCurrent: () => true, load: () => Promise.reject(new Error("x")) });
    expect(token).toBe("");
  });

  it.each([
    ["current", true, true, "latest", ["save:new"], true],
    ["stale before", false, false, "latest", [], false],
    ["superseded while saving", true, false, "latest", ["save:new", "save:latest"], false],
    ["superseded by a sign-out", true, false, " ", ["save:new", "clear"], false],
  ])("saveTokenIfCurrent: %s", async (_n, before, after, latest, ops, result) => {
    const log: string[] = [];
    let saved = false;
    const ok = await sessionPersistence.saveTokenIfCurrent({
      requestId: 1,
      token: " new ",
      isCurrent: () => (saved ? after : before),
      getLatestToken: () => latest,
      save: async (t) => {
        log.push(`save:${t}`);
        saved = true;
      },
      clear: async () => void log.push("clear"),
    });
    expect([ok, log]).toEqual([result, ops]);
  });

  it("saveTokenIfCurrent saves nothing for a blank token", async () => {
    const save = vi.fn(async () => {});
    expect(await sessionPersistence.saveTokenIfCurrent({ requestId: 1, token: " ", isCurrent: () => true, getLatestToken: () => "", save, clear: save })).toBe(false);
    expect(save).not.toHaveBeenCalled();
  });
});
