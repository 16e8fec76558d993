import { act, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Listen, ShellEvent } from "../shell/bridge";
import { MemoryStorage } from "../testing/memoryStorage";
import { UpdateBanner } from "./UpdateBanner";
import { UpdateRow } from "./UpdateRow";
import { checkForUpdate, parseCheckAnswer, startUpdateChecks, updateStatusText, type CheckTimers } from "./updateCheck";
import { INSTALL_PROGRESS_EVENT, createUpdateInstaller, parseInstallAnswer, progressPercent, type UpdateInstallState } from "./updateInstaller";
import { useUpdates } from "./useUpdates";

const realTimers = (): CheckTimers => ({
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
});

/** Event subscriptions as the shell gives them, with a way to emit. */
function fakeEvents() {
  const handlers = new Map<string, Set<(e: ShellEvent<unknown>) => void>>();
  const listen: Listen = async (event, handler) => {
    const set = handlers.get(event) ?? new Set();
    set.add(handler as (e: ShellEvent<unknown>) => void);
    handlers.set(event, set);
    return () => set.delete(handler as (e: ShellEvent<unknown>) => void);
  };
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h({ event, id: 1, payload }));
  const count = (event: string) => handlers.get(event)?.size ?? 0;
  return { listen, emit, count };
}

describe("check answers", () => {
  it.each([
    ["available:1.2.3", { kind: "available", version: "1.2.3" }],
    ["  available:  2.0.0 \n", { kind: "available", version: "2.0.0" }],
    ["available:   ", { kind: "error", detail: "empty version in available response" }],
    ["  no_update  ", { kind: "no_update" }],
    ["no_endpoint", { kind: "no_endpoint" }],
    [42, { kind: "error", detail: "non-string response" }],
    ["x".repeat(300), { kind: "error", detail: "x".repeat(200) }],
  ])("%j", (answer, result) => expect(parseCheckAnswer(answer)).toEqual(result));

  it("a failing command gives its first 200 characters; outside the shell: no_endpoint", async () => {
    expect(await checkForUpdate(() => Promise.reject("update check failed: " + "e".repeat(300)))).toEqual({
      kind: "error",
      detail: ("update check failed: " + "e".repeat(300)).slice(0, 200),
    });
    expect(await checkForUpdate(null)).toEqual({ kind: "no_endpoint" });
  });

  it.each([
    [true, null, "Checking…"],
    [false, null, "Not checked yet"],
    [false, { kind: "available", version: "1.3.0" }, "Murvo 1.3.0 is available"],
    [false, { kind: "no_update" }, "Murvo is up to date"],
    [false, { kind: "no_endpoint" }, "Automatic updates are not configured"],
    [false, { kind: "error", detail: "x" }, "Couldn't check for updates"],
  ] as const)("status text while checking=%s for %j", (checking, last, text) => expect(updateStatusText(checking, last)).toBe(text));
});

describe("the schedule", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("checks 8 s after the start, then hourly, each result with the start of its check; cancel stops both", async () => {
    const invoke = vi.fn(async () => "no_update");
    const results: [string, number][] = [];
    const stop = startUpdateChecks({ invoke, onResult: (r, at) => results.push([r.kind, at]), timers: realTimers(), now: () => Date.now() });
    const t0 = Date.now();
    await vi.advanceTimersByTimeAsync(7999);
    expect(invoke).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(3600000);
    expect(results).toEqual([
      ["no_update", t0 + 8000],
      ["no_update", t0 + 8000 + 3600000],
    ]);
    stop();
    await vi.advanceTimersByTimeAsync(3600000 * 3);
    expect(invoke).toHaveBeenCalledTimes(2);
  });
});

describe("the installer", () => {
  it.each([
    ["installed:1.4.0", { phase: "ready", version: "1.4.0" }],
    [" no_update ", { phase: "up-to-date" }],
    ["installed: ", { phase: "error", detail: "empty version in installed response" }],
    [null, { phase: "error", detail: "non-string response" }],
    ["weird", { phase: "error", detail: "weird" }],
  ])("answer %j", (answer, state) => expect(parseInstallAnswer(answer)).toEqual(state));

  it.each([
    [{ percent: 99.6 }, 100],
    [{ percent: 130 }, 100],
    [{ percent: -3 }, 0],
    [{ percent: 41.2 }, 41],
    [{ percent: null }, null],
    [{ downloaded: 5 }, null],
    [{ percent: Number.NaN }, null],
    ["50", null],
  ])("progress %j -> %s", (payload, percent) => expect(progressPercent(payload)).toBe(percent));

  it("reports installing with progress, ignores progress outside installing and after dispose, and unsubscribes", async () => {
    const events = fakeEvents();
    let answer: (value: unknown) => void = () => {};
    const invoke = vi.fn((cmd: string) => (cmd === "murvo_install_update" ? new Promise((r) => (answer = r)) : Promise.resolve(null)));
    const states: UpdateInstallState[] = [];
    const installer = createUpdateInstaller({ invoke, listen: events.listen, onState: (s) => states.push(s) });
    const running = installer.install();
    await vi.waitFor(() => expect(events.count(INSTALL_PROGRESS_EVENT)).toBe(1));
    events.emit(INSTALL_PROGRESS_EVENT, { downloaded: 10, total: null, percent: null });
    events.emit(INSTALL_PROGRESS_EVENT, { downloaded: 996, total: 1000, percent: 99.6 });
    void installer.install(); // a second press while installing does nothing
    answer("installed:1.4.0");
    await running;
    events.emit(INSTALL_PROGRESS_EVENT, { percent: 10 });
    expect(states).toEqual([
      { phase: "installing", percent: null },
      { phase: "installing", percent: null },
      { phase: "installing", percent: 100 },
      { phase: "ready", version: "1.4.0" },
    ]);
    expect(events.count(INSTALL_PROGRESS_EVENT)).toBe(0);
    expect(invoke).toHaveBeenCalledTimes(1);
    await installer.restart();
    expect(invoke).toHaveBeenLastCalledWith("murvo_restart_app");
  });

  it("after dispose nothing more is reported", async () => {
    const events = fakeEvents();
    let answer: (value: unknown) => void = () => {};
    const states: UpdateInstallState[] = [];
    const installer = createUpdateInstaller({ invoke: () => new Promise((r) => (answer = r)), listen: events.listen, onState: (s) => states.push(s) });
    const running = installer.install();
    await vi.waitFor(() => expect(events.count(INSTALL_PROGRESS_EVENT)).toBe(1));
    installer.dispose();
    events.emit(INSTALL_PROGRESS_EVENT, { percent: 50 });
    answer("installed:1.4.0");
    await running;
    expect(states).toEqual([{ phase: "installing", percent: null }]);
    expect(events.count(INSTALL_PROGRESS_EVENT)).toBe(0);
  });

  it("without a command call, or when the command or the restart fails: error with the detail; retry from error", async () => {
    const states: UpdateInstallState[] = [];
    await createUpdateInstaller({ invoke: null, onState: (s) => states.push(s) }).install();
    expect(states.at(-1)).toEqual({ phase: "error", detail: "updater unavailable in this environment" });
    const invoke = vi.fn().mockRejectedValueOnce("download/install of 1.4.0 failed: " + "z".repeat(300)).mockResolvedValueOnce("no_update");
    const installer = createUpdateInstaller({ invoke, listen: () => Promise.reject(new Error("no events")), onState: (s) => states.push(s) });
    await installer.install();
    expect(installer.getState()).toEqual({ phase: "error", detail: ("download/install of 1.4.0 failed: " + "z".repeat(300)).slice(0, 200) });
    await installer.install();
    expect(installer.getState()).toEqual({ phase: "up-to-date" });
  });
});

describe("UpdateBanner", () => {
  it("nothing without a version or for a dismissed one; the checking line for an empty version", () => {
    const storage = new MemoryStorage({ murvo_update_dismissed_1_0: "1", "murvo_update_dismissed_1.0.0": "1" });
    const view = render(<UpdateBanner version={null} onDismiss={() => {}} storage={storage} />);
    expect(view.container.innerHTML).toBe("");
    view.rerender(<UpdateBanner version="1.0.0" onDismiss={() => {}} storage={storage} />);
    expect(view.container.innerHTML).toBe("");
    view.rerender(<UpdateBanner version="" onDismiss={() => {}} storage={storage} />);
    expect(screen.getByRole("status").textContent).toBe("Checking for updates…");
  });

  it("installs with progress, shows ready and restarts", async () => {
    const events = fakeEvents();
    let answer: (value: unknown) => void = () => {};
    const invoke = vi.fn((cmd: string) => (cmd === "murvo_install_update" ? new Promise((r) => (answer = r)) : Promise.resolve(null)));
    render(<UpdateBanner version="1.4.0" onDismiss={() => {}} invoke={invoke} listen={events.listen} storage={new MemoryStorage()} />);
    expect(screen.getByText("Murvo 1.4.0 is available.")).toBeTruthy();
    expect(screen.getByText("v1.4.0")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Install update" }));
    expect(screen.getByRole("progressbar", { name: "Downloading update" })).toBeTruthy();
    expect(screen.getByText(/Downloading…/)).toBeTruthy();
    await vi.waitFor(() => expect(events.count(INSTALL_PROGRESS_EVENT)).toBe(1));
    act(() => events.emit(INSTALL_PROGRESS_EVENT, { percent: 99.6 }));
    expect(screen.getByRole("progressbar", { name: "100%" })).toBeTruthy();
    await act(async () => answer("installed:1.4.0"));
    expect(screen.getByText("Installed ✓")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Restart now" }));
    expect(invoke).toHaveBeenLastCalledWith("murvo_restart_app");
  });

  it("no_update shows already up to date; a failure offers the retry with the detail", async () => {
    const invoke = vi.fn().mockResolvedValueOnce("no_update");
    const view = render(<UpdateBanner version="1.4.0" onDismiss={() => {}} invoke={invoke} storage={new MemoryStorage()} />);
    await userEvent.click(screen.getByRole("button", { name: "Install update" }));
    expect(await screen.findByText("Already up to date ✓")).toBeTruthy();
    view.unmount();
    render(<UpdateBanner version="1.4.0" onDismiss={() => {}} invoke={() => Promise.reject("download/install of 1.4.0 failed: timeout")} storage={new MemoryStorage()} />);
    await userEvent.click(screen.getByRole("button", { name: "Install update" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Update failed. Check your connection, then retry the install. download/install of 1.4.0 failed: timeout",
    );
    expect(screen.getByRole("button", { name: "Retry install" })).toBeTruthy();
  });

  it("an install outcome belongs to its version: a newer version's banner starts with its own Install button", async () => {
    const answers: Array<(value: unknown) => void> = [];
    const invoke = vi.fn((cmd: string) => (cmd === "murvo_install_update" ? new Promise((r) => answers.push(r)) : Promise.resolve(null)));
    const storage = new MemoryStorage();
    const banner = (version: string) => <UpdateBanner version={version} onDismiss={() => {}} invoke={invoke} storage={storage} />;
    const view = render(banner("1.4.0"));
    const outcomes: Array<[unknown, string]> = [
      ["no_update", "Already up to date ✓"],
      ["installed:1.5.0", "Installed ✓"],
      ["weird answer", "Update failed. Check your connection, then retry the install. weird answer"],
    ];
    let version = 4;
    for (const [answer, shown] of outcomes) {
      await userEvent.click(screen.getByRole("button", { name: "Install update" }));
      await act(async () => answers.at(-1)!(answer));
      expect(screen.getByText(shown)).toBeTruthy();
      version += 1;
      view.rerender(banner(`1.${version}.0`));
      expect(screen.getByText(`Murvo 1.${version}.0 is available.`)).toBeTruthy();
      expect(screen.queryByText(shown)).toBeNull();
      expect(screen.getByRole("button", { name: "Install update" })).toBeTruthy();
    }
    // an install still running for the older version reports nothing into the newer one's banner
    await userEvent.click(screen.getByRole("button", { name: "Install update" }));
    expect(screen.getByRole("progressbar", { name: "Downloading update" })).toBeTruthy();
    view.rerender(banner("2.0.0"));
    expect(screen.queryByRole("progressbar")).toBeNull();
    await act(async () => answers.at(-1)!("installed:1.7.0"));
    expect(screen.queryByText("Installed ✓")).toBeNull();
    expect(screen.getByRole("button", { name: "Install update" })).toBeTruthy();
  });

  it("dismiss stores the version's record and tells the window", async () => {
    const storage = new MemoryStorage();
    const onDismiss = vi.fn();
    render(<UpdateBanner version="1.4.0" onDismiss={onDismiss} storage={storage} />);
    await userEvent.click(screen.getByRole("button", { name: "Dismiss update notification for this version" }));
    expect(storage.getItem("murvo_update_dismissed_1.4.0")).toBe("1");
    expect(onDismiss).toHaveBeenCalled();
  });
});

describe("useUpdates", () => {
  function setup(inShell = true, answers: unknown[] = []) {
    const events = fakeEvents();
    let clock = 1000;
    const pending: ((v: unknown) => void)[] = [];
    const invoke = vi.fn(() => (answers.length ? Promise.resolve(answers.shift()) : new Promise((r) => pending.push(r))));
    const view = renderHook(() => useUpdates({ inShell, invoke, listen: events.listen, timers: realTimers(), now: () => clock }));
    return { view, events, invoke, pending, tick: (ms: number) => (clock += ms) };
  }

  it("a manual check that started before an announced version but ended after it is dropped", async () => {
    const { view, events, pending, tick } = setup();
    await vi.waitFor(() => expect(events.count("murvo:update-available")).toBe(1));
    let manual: Promise<void> = Promise.resolve();
    act(() => {
      manual = view.result.current.checkForUpdatesNow();
    });
    expect(view.result.current.updateStatus).toBe("Checking…");
    tick(10);
    act(() => events.emit("murvo:update-available", " 2.0.0 "));
    expect(view.result.current.updateVersion).toBe("2.0.0");
    await act(async () => {
      pending[0]("no_update");
      await manual;
    });
    expect(view.result.current).toMatchObject({ updateVersion: "2.0.0", updateChecking: false, updateStatus: "Murvo 2.0.0 is available" });
  });

  it("no_update clears the banner, errors and no_endpoint leave it; a new available undoes the dismissal", async () => {
    const { view, tick } = setup();
    act(() => view.result.current.applyUpdateResult({ kind: "available", version: "1.1.0" }, 1));
    act(() => view.result.current.dismissUpdateBanner());
    expect(view.result.current.updateBannerDismissed).toBe(true);
    act(() => view.result.current.applyUpdateResult({ kind: "error", detail: "x" }, 2));
    act(() => view.result.current.applyUpdateResult({ kind: "no_endpoint" }, 3));
    expect(view.result.current.updateVersion).toBe("1.1.0");
    act(() => view.result.current.applyUpdateResult({ kind: "available", version: "1.2.0" }, 4));
    expect(view.result.current).toMatchObject({ updateVersion: "1.2.0", updateBannerDismissed: false });
    act(() => view.result.current.applyUpdateResult({ kind: "no_update" }, 5));
    expect(view.result.current.updateVersion).toBeNull();
    tick(0);
  });

  it("outside the shell: no periodic check, no listener, and the manual check says not configured", async () => {
    const { view, invoke, events } = setup(false);
    await act(() => view.result.current.checkForUpdatesNow());
    expect(view.result.current.updateStatus).toBe("Automatic updates are not configured");
    expect(invoke).not.toHaveBeenCalled();
    expect(events.count("murvo:update-available")).toBe(0);
  });
});

describe("UpdateRow", () => {
  it("disables the check while checking", async () => {
    const onCheck = vi.fn();
    const view = render(<UpdateRow statusText="Not checked yet" checking={false} onCheck={onCheck} />);
    await userEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(onCheck).toHaveBeenCalled();
    view.rerender(<UpdateRow statusText="x" checking onCheck={onCheck} />);
    expect(screen.getByRole("status").textContent).toBe("Checking…");
    expect(screen.getByRole("button", { name: "Check for updates" })).toHaveProperty("disabled", true);
  });
});
