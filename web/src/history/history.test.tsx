import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { translatorFor } from "../i18n/i18n";
import { LocaleProvider } from "../i18n/LocaleProvider";
import type { HistoryItem } from "./historyClient";
import {
  clearButtonLabel,
  clearConfirmationText,
  historyAbsoluteTime,
  historyBucket,
  historyRelativeTime,
  historySearchMatches,
  historyWordCount,
  type HistoryClearState,
} from "./historyModel";
import { HistoryPanel, type HistoryPanelProps } from "./HistoryPanel";
import { HISTORY_TEXTS, useHistory, type HistoryDeps } from "./useHistory";

const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe("historyModel", () => {
  it.each([
    ["CAFÉ", "café", true],
    ["Cafe\u0301 au lait", "CAFÉ", true], // combining accent against the precomposed letter
    ["cafe", "café", false],
    ["anything", "   ", true],
  ])("search %s for %s: %s", (text, query, expected) => {
    expect(historySearchMatches(text, query)).toBe(expected);
  });

  it("counts words and sorts times into buckets by local calendar day", () => {
    expect([historyWordCount("  "), historyWordCount(" one  two\nthree ")]).toEqual([0, 3]);
    const now = local(2026, 3, 10, 0, 1);
    expect(historyBucket(new Date(local(2026, 3, 9, 23, 59)).toISOString(), now)).toBe("yesterday");
    expect(historyBucket(new Date(local(2026, 3, 10, 0, 0)).toISOString(), now)).toBe("today");
    expect(historyBucket(new Date(local(2026, 3, 4, 12)).toISOString(), now)).toBe("thisWeek");
    expect(historyBucket(new Date(local(2026, 3, 3, 12)).toISOString(), now)).toBe("older");
    expect(historyBucket(new Date(local(2026, 3, 12)).toISOString(), now)).toBe("thisWeek");
    expect(historyBucket("not a time", now)).toBe("older");
  });

  it("writes relative and absolute times", () => {
    const now = local(2026, 12, 3, 12);
    const ago = (ms: number) => historyRelativeTime(new Date(now - ms).toISOString(), now);
    expect([ago(-5000), ago(59_000), ago(60_000), ago(3 * 3600_000 + 5), ago(2 * 86400_000), ago(8 * 86400_000)]).toEqual([
      "just now",
      "just now",
      "1m ago",
      "3h ago",
      "2d ago",
      "Nov 25",
    ]);
    expect(historyRelativeTime("garbage", now)).toBe("garbage");
    expect(historyAbsoluteTime(new Date(local(2026, 12, 3, 9, 5)).toISOString())).toBe("Dec 3, 09:05");
  });

  it("words the two-step clear", () => {
    const s = (p: Partial<HistoryClearState>): HistoryClearState => ({ confirmRequested: false, itemCount: 3, hasMoreItems: false, busy: false, authenticated: true, ...p });
    expect(clearButtonLabel(s({}))).toBe("Clear all history");
    expect(clearButtonLabel(s({ confirmRequested: true }))).toBe("Confirm clear all");
    expect(clearButtonLabel(s({ busy: true, confirmRequested: true }))).toBe("Clearing...");
    expect(clearConfirmationText(s({}))).toBe("");
    expect(clearConfirmationText(s({ confirmRequested: true, itemCount: 1 }))).toBe(
      "This permanently deletes 1 saved dictation from your account and asks the service to delete linked temporary audio.",
    );
    expect(clearConfirmationText(s({ confirmRequested: true, hasMoreItems: true }))).toMatch(/^This permanently deletes all your saved dictations/);
    expect(clearConfirmationText(s({ authenticated: false }))).toBe("Sign in to clear saved history for this account.");
    expect(clearConfirmationText(s({ confirmRequested: true, itemCount: Number.NaN }))).toBe("");
  });
});

const wire = (id: string, text: string, lang?: string) => ({ id, job_id: `job-${id}`, text, mode: "clean", source: "desktop", created_at: "2026-01-02T10:00:00Z", input_language: lang });

/** A fetch whose answers the test releases one by one. */
function backend() {
  const calls: Array<{ method: string; url: URL; token: string | null; signal?: AbortSignal | null; release: (status: number, body: unknown) => void }> = [];
  const fetchImpl = (url: string, init?: RequestInit) =>
    new Promise<Response>((resolve) => {
      calls.push({
        method: init?.method ?? "GET",
        url: new URL(url),
        token: new Headers(init?.headers).get("Authorization"),
        signal: init?.signal,
        release: (status, body) => resolve(new Response(JSON.stringify(body), { status })),
      });
    });
  return { calls, fetchImpl };
}

function historyHarness(patch: Partial<HistoryDeps> = {}) {
  const b = backend();
  let token = "tok";
  let transcript = "";
  let recording = false;
  const attached: Array<[string, boolean]> = [];
  const props: HistoryDeps = {
    backendUrl: "http://127.0.0.1:9",
    fetchImpl: b.fetchImpl,
    view: "record",
    storeHistory: true,
    getSessionToken: () => token,
    getTranscript: () => transcript,
    isRecording: () => recording,
    attachSlip: (item, takeText) => attached.push([item.id, takeText]),
    ...patch,
  };
  const view = renderHook((p: HistoryDeps) => useHistory(p), { initialProps: props });
  return {
    ...b,
    view,
    attached,
    h: () => view.result.current,
    setToken: (t: string) => (token = t),
    setTranscript: (t: string) => (transcript = t),
    setRecording: (on: boolean) => (recording = on),
    rerender: (p: Partial<HistoryDeps>) => view.rerender(Object.assign(props, p) && { ...props }),
    answer: async (status: number, body: unknown) => act(async () => b.calls[b.calls.length - 1].release(status, body)),
  };
}

describe("useHistory", () => {
  it("opening History loads the first page and ties an empty slip to the newest item; older pages append; refresh replaces", async () => {
    const s = historyHarness();
    s.rerender({ view: "history" });
    expect(s.h().historyStatus).toBe(HISTORY_TEXTS.refreshing);
    expect(s.calls[0].url.search).toBe("?limit=50");
    await s.answer(200, { items: [wire("b", "Second."), wire("a", "First.")], next_cursor: "c1" });
    expect(s.h().historyItems.map((i) => i.id)).toEqual(["b", "a"]);
    expect(s.attached).toEqual([["b", true]]);
    expect([s.h().historyCursor, s.h().historyBusy, s.h().historyStatus]).toEqual(["c1", false, ""]);

    act(() => s.h().loadOlder());
    expect(s.h().historyStatus).toBe(HISTORY_TEXTS.loadingOlder);
    expect(s.calls[1].url.searchParams.get("before")).toBe("c1");
    await s.answer(200, { items: [wire("z", "Old.")] });
    expect(s.h().historyItems.map((i) => i.id)).toEqual(["b", "a", "z"]);
    expect(s.h().historyCursor).toBeNull();
    expect(s.attached).toHaveLength(1); // only a first page ties the slip

    s.setTranscript(" First. ");
    act(() => s.h().refresh());
    await s.answer(200, { items: [wire("b", "Second."), wire("a", "First.")], next_cursor: "c2" });
    expect(s.h().historyItems.map((i) => i.id)).toEqual(["b", "a"]);
    expect(s.h().historyCursor).toBe("c2");
    expect(s.attached[1]).toEqual(["a", false]);
  });

  it("a first page that arrives while a dictation records leaves the slip alone", async () => {
    const s = historyHarness();
    s.setRecording(true);
    s.rerender({ view: "history" });
    await s.answer(200, { items: [wire("b", "Second."), wire("a", "First.")] });
    expect(s.h().historyItems.map((i) => i.id)).toEqual(["b", "a"]);
    expect(s.attached).toEqual([]);
    // a load that started before the recording and ends during it does not write either
    s.setRecording(false);
    act(() => s.h().refresh());
    s.setRecording(true);
    await s.answer(200, { items: [wire("b", "Second.")] });
    expect(s.attached).toEqual([]);
    s.setRecording(false);
    act(() => s.h().refresh());
    await s.answer(200, { items: [wire("b", "Second.")] });
    expect(s.attached).toEqual([["b", true]]);
  });

  it("does nothing with History off or without a token; a failure keeps the items", async () => {
    const off = historyHarness({ storeHistory: false });
    await act(() => off.h().loadHistory());
    expect(off.calls).toHaveLength(0);

    const s = historyHarness();
    s.setToken("");
    s.rerender({ view: "history" });
    expect(s.calls).toHaveLength(0);
    s.setToken("tok");
    act(() => s.h().refresh());
    await s.answer(200, { items: [wire("a", "First.")] });
    act(() => s.h().refresh());
    await s.answer(503, {});
    expect(s.h().historyItems).toHaveLength(1);
    expect(s.h().historyStatus).toBe(HISTORY_TEXTS.loadFailed);
  });

  it("deletes one item at the backend; an answer superseded by a newer request or a token change is dropped", async () => {
    const s = historyHarness();
    act(() => s.h().refresh());
    await s.answer(200, { items: [wire("b", "Second."), wire("a b/c", "First.")] });
    act(() => void s.h().deleteHistoryEntry("a b/c"));
    expect(s.h().historyStatus).toBe(HISTORY_TEXTS.deleting);
    expect([s.calls[1].method, s.calls[1].url.pathname]).toEqual(["DELETE", "/api/desktop/history/a%20b%2Fc"]);
    await s.answer(200, { ok: true });
    expect(s.h().historyItems.map((i) => i.id)).toEqual(["b"]);
    expect(s.h().historyStatus).toBe(HISTORY_TEXTS.deleted);

    act(() => void s.h().deleteHistoryEntry("b"));
    s.setToken("other");
    await s.answer(200, { ok: true });
    expect(s.h().historyItems.map((i) => i.id)).toEqual(["b"]);
    expect(s.h().historyBusy).toBe(true); // left to whatever request comes next

    s.setToken("tok");
    act(() => void s.h().deleteHistoryEntry("b"));
    act(() => s.h().refresh());
    await act(async () => s.calls[3].release(500, {}));
    expect(s.h().historyStatus).toBe(HISTORY_TEXTS.refreshing);
  });

  it("clears all in two clicks and reports the count in the singular", async () => {
    const s = historyHarness();
    act(() => s.h().refresh());
    await s.answer(200, { items: [wire("a", "Only.")] });
    await act(() => s.h().clearAllHistory());
    expect(s.h().clearConfirmRequested).toBe(true);
    expect(s.calls).toHaveLength(1);
    act(() => void s.h().clearAllHistory());
    expect(s.h().historyStatus).toBe(HISTORY_TEXTS.clearing);
    expect(s.calls[1].method).toBe("DELETE");
    await s.answer(200, { ok: true, deleted: 1 });
    expect(s.h().historyItems).toEqual([]);
    expect(s.h().clearConfirmRequested).toBe(false);
    expect(s.h().historyStatus).toBe("Cleared 1 saved dictation from History. Linked temporary audio was also requested for deletion.");
  });

  it("unmounting cancels the running requests", async () => {
    const s = historyHarness();
    act(() => s.h().refresh());
    await s.answer(200, { items: [wire("a", "Only.")] });
    act(() => void s.h().deleteHistoryEntry("a"));
    act(() => s.h().refresh());
    const running = s.calls.slice(1);
    expect(running.map((c) => c.signal?.aborted)).toEqual([false, false]);
    s.view.unmount();
    expect(running.map((c) => c.signal?.aborted)).toEqual([true, true]);
  });
});

const item = (id: string, text: string, language = "en", createdAt = new Date().toISOString()): HistoryItem => ({ id, jobId: id, text, mode: "clean", source: "desktop", language, createdAt });

function renderPanel(patch: Partial<HistoryPanelProps> = {}, locale = "en") {
  const props: HistoryPanelProps = {
    items: [item("1", "Hello world"), item("2", "Bonjour le monde", "fr"), item("3", "Auto text", "auto")],
    statusMessage: "",
    hasNextCursor: false,
    hasAuthToken: true,
    historyEnabled: true,
    busy: false,
    recording: false,
    hotkey: "Alt+Space",
    loading: false,
    onLoadOlder: vi.fn(),
    onUseItem: vi.fn(),
    onDeleteItem: vi.fn(),
    onOpenHistorySettings: vi.fn(),
    ...patch,
  };
  render(
    <LocaleProvider locale={locale}>
      <HistoryPanel {...props} />
    </LocaleProvider>,
  );
  return props;
}

describe("HistoryPanel", () => {
  it("shows the off state even with items loaded", () => {
    const p = renderPanel({ historyEnabled: false });
    expect(screen.getByText("History is off.")).toBeTruthy();
    expect(screen.queryByText("Hello world")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open Privacy & history" }));
    expect(p.onOpenHistorySettings).toHaveBeenCalled();
  });

  it("filters by language (auto only under All) and Enter in the search uses the first match", () => {
    const p = renderPanel();
    expect(screen.getByRole("button", { name: "EN 1" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "JA 0" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "FR 1" }));
    expect(screen.queryByText("Hello world")).toBeNull();
    expect(screen.queryByText("Auto text")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "All" }));
    const search = screen.getByRole("searchbox", { name: "Search dictations" });
    fireEvent.change(search, { target: { value: "WORLD" } });
    fireEvent.keyDown(search, { key: "Enter" });
    expect(p.onUseItem).toHaveBeenCalledWith(expect.objectContaining({ id: "1" }));
    fireEvent.change(search, { target: { value: "nothing like it" } });
    expect(screen.getByText("No dictations match this search.")).toBeTruthy();
  });

  it("while recording, Use again does nothing and says why", () => {
    const p = renderPanel({ recording: true });
    fireEvent.click(screen.getAllByRole("button", { name: "Use again" })[0]);
    expect(p.onUseItem).not.toHaveBeenCalled();
    expect(screen.getByText("Finish dictating before using a saved dictation.")).toBeTruthy();
  });

  it("deletes after the row menu's question, and Escape closes the menu", () => {
    const p = renderPanel();
    const toggles = screen.getAllByRole("button", { name: "More actions" });
    fireEvent.click(toggles[0]);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(screen.getByRole("group", { name: "Confirm delete" })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("group", { name: "Confirm delete" }), { key: "Escape" });
    expect(screen.queryByRole("group", { name: "Confirm delete" })).toBeNull();
    expect(document.activeElement).toBe(toggles[0]);
    fireEvent.click(toggles[0]);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Delete" })[0]);
    expect(p.onDeleteItem).toHaveBeenCalledWith("1");
  });

  it("says how to start when empty", () => {
    renderPanel({ items: [], hotkey: "  " });
    expect(screen.getByText(/No dictations yet\. Press/).textContent).toBe("No dictations yet. Press Ctrl+Shift+Space and speak — they'll appear here.");
  });

  it.each(["en", "he", "ru"])("in %s the empty state names the configured hotkey, the default's when none is set", (locale) => {
    const t = translatorFor(locale);
    for (const [hotkey, shown] of [
      ["", "Ctrl+Shift+Space"],
      ["CommandOrControl+Shift+Space", "Ctrl+Shift+Space"],
      [" Alt+Space ", "Alt+Space"],
      ["Ctrl+Alt+K", "Ctrl+Alt+K"],
    ]) {
      renderPanel({ items: [], hotkey }, locale);
      const line = document.querySelector(".history-panel kbd")!.parentElement!;
      expect(line.textContent).toBe(`${t("history.empty.press_prefix")} ${shown} ${t("history.empty.press_suffix")}`);
      cleanup();
    }
  });
});
