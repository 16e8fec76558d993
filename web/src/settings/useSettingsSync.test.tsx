import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAccountRequestGuard } from "../backend/requestGuards";
import { MemoryStorage } from "../testing/memoryStorage";
import { toWireSettings, type SyncedSettings } from "./settingsSyncClient";
import { syncSignature } from "./settingsSyncScheduler";
import { SYNC_LOAD_FAILED_TEXT, SYNC_SAVE_FAILED_TEXT, useSettingsSync, type SettingsSyncDeps } from "./useSettingsSync";

const local: SyncedSettings = { mode: "clean", inputLanguage: "auto", outputLanguage: "English", pasteBehavior: "direct", autoCopy: true, hotkey: "Alt+Space" };
const server: SyncedSettings = { ...local, mode: "translate", outputLanguage: "German" };

interface Call {
  method: string;
  url: string;
  body?: unknown;
}

function fakeBackend() {
  const calls: Call[] = [];
  const state = { getFails: false, putFails: false, settings: server };
  const fetchImpl = async (url: string, init?: RequestInit) => {
    const method = init?.method ?? "GET";
    calls.push({ method, url, body: init?.body ? JSON.parse(String(init.body)) : undefined });
    if (method === "GET") {
      if (state.getFails) return new Response("{}", { status: 500 });
      return new Response(JSON.stringify({ settings: toWireSettings(state.settings) }), { status: 200 });
    }
    if (state.putFails) return new Response("{}", { status: 502 });
    return new Response(JSON.stringify({ settings: init?.body ? JSON.parse(String(init.body)) : {} }), { status: 200 });
  };
  return { calls, state, fetchImpl };
}

function setup(backend = fakeBackend(), storage = new MemoryStorage()) {
  const guard = createAccountRequestGuard();
  let token = "tok";
  const applied: SyncedSettings[] = [];
  const timers = { setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimeout: (h: unknown) => clearTimeout(h as number) };
  const props: SettingsSyncDeps = {
    backendUrl: "http://127.0.0.1:9",
    fetchImpl: backend.fetchImpl,
    timers,
    storage,
    accountGuard: guard,
    sessionToken: token,
    getSessionToken: () => token,
    sessionActive: true,
    synced: local,
    applySyncedSettings: (s) => applied.push(s),
  };
  const view = renderHook((p: SettingsSyncDeps) => useSettingsSync(p), { initialProps: props });
  const rerender = (patch: Partial<SettingsSyncDeps>) => {
    Object.assign(props, patch);
    if (patch.sessionToken !== undefined) token = patch.sessionToken;
    view.rerender({ ...props });
  };
  return { view, rerender, applied, backend, storage, props };
}

const puts = (calls: Call[]) => calls.filter((c) => c.method === "PUT");

describe("useSettingsSync", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("after sign-in applies the backend's settings, and one change later is PUT once", async () => {
    const s = setup();
    await act(async () => {
      s.view.result.current.loadSyncedSettings("tok");
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(s.applied).toEqual([server]);
    expect(s.storage.getItem("murvo.desktop.settings.acked.v1")).toBe(syncSignature(server));
    // the applied values come back as a change: nothing is pushed
    s.rerender({ synced: server });
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(puts(s.backend.calls)).toEqual([]);

    s.rerender({ synced: { ...server, hotkey: "Ctrl+Alt+D" } });
    s.rerender({ synced: { ...server, hotkey: "Ctrl+Alt+E" } });
    await act(() => vi.advanceTimersByTimeAsync(800));
    expect(puts(s.backend.calls)).toHaveLength(1);
    expect(puts(s.backend.calls)[0].body).toMatchObject({ hotkey: "Ctrl+Alt+E", mode: "translate", output_language: "de" });
  });

  it("hiding the window flushes a queued push at once", async () => {
    const s = setup();
    await act(async () => {
      s.view.result.current.loadSyncedSettings("tok");
      await vi.advanceTimersByTimeAsync(0);
    });
    s.rerender({ synced: { ...server, autoCopy: false } });
    Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
      await vi.advanceTimersByTimeAsync(0);
    });
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    expect(puts(s.backend.calls)).toHaveLength(1);
  });

  it("shows the load text when the load fails and the sync text when a push fails", async () => {
    const backend = fakeBackend();
    backend.state.getFails = true;
    backend.state.putFails = true;
    const s = setup(backend, new MemoryStorage({ "murvo.desktop.settings.acked.v1": syncSignature(server) }));
    await act(async () => {
      s.view.result.current.loadSyncedSettings("tok");
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(s.view.result.current.syncError).toBe(SYNC_LOAD_FAILED_TEXT);
    expect(s.applied).toEqual([]);
    // the local values differ from the stored acknowledgement: they are still pushed
    await act(() => vi.advanceTimersByTimeAsync(800));
    expect(puts(s.backend.calls)).toHaveLength(1);
    expect(s.view.result.current.syncError).toBe(SYNC_SAVE_FAILED_TEXT);
    act(() => s.view.result.current.stop());
    expect(s.view.result.current.syncError).toBeNull();
  });

  it("a load answered after sign-out changes nothing; a new backend URL drops the old pending push", async () => {
    const s = setup();
    await act(async () => {
      s.view.result.current.loadSyncedSettings("tok");
      s.rerender({ sessionToken: "" });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(s.applied).toEqual([]);

    s.rerender({ sessionToken: "tok" });
    await act(async () => {
      s.view.result.current.loadSyncedSettings("tok");
      await vi.advanceTimersByTimeAsync(0);
    });
    s.rerender({ synced: { ...server, mode: "clean" } });
    s.rerender({ backendUrl: "http://127.0.0.1:10" });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(puts(s.backend.calls)).toEqual([]);
  });
});
