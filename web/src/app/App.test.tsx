import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startTestServer, type TestServer } from "../backend/testServer";
import { gateTexts } from "../dictation/recordingGate";
import type { Listen, ShellEvent } from "../shell/bridge";
import { manualClock } from "../testing/manualClock";
import { App } from "./App";
import { testPlatform } from "./testPlatform";
import { readyJson } from "../backend/readiness.testing";

const contextJson = {
  user: { id: "u1", email: "ann@example.com" },
  device: { id: "d1", name: "Murvo desktop", platform: "linux" },
  session: { id: "s1" },
};
let server: TestServer;
beforeAll(async () => {
  server = await startTestServer();
});
afterAll(() => server.close());
beforeEach(() => {
  server.log.splice(0);
  server.reply("GET /ready", { body: readyJson });
  server.reply("GET /api/auth/session", { body: contextJson });
  server.reply("GET /api/auth/devices", { body: { devices: [] } });
  server.reply("GET /api/me", { body: { plan: "free", quota_seconds: 1800, used_seconds_this_month: 0, used_seconds_today: 60 } });
});

const settled = () => waitFor(() => expect(document.querySelector(".app-splash")).toBeNull());

describe("App", () => {
  it("keeps the splash up until the restore ends (also with no token), then shows the sign-in slip", async () => {
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let loadAsked = false;
    const platform = testPlatform({ settings: { backendUrl: server.url } });
    const load = platform.invoke;
    platform.invoke = (async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === "murvo_secure_session_load") {
        loadAsked = true;
        await held;
      }
      return load(cmd, args);
    }) as typeof platform.invoke;
    render(<App platform={{ ...platform, localStorage: platform.localStorage }} />);
    // the readiness check has answered while the keychain still holds the restore back
    await waitFor(() => expect(server.log.some((r) => r.path === "/ready")).toBe(true));
    await waitFor(() => expect(loadAsked).toBe(true));
    expect(document.querySelector(".app-splash")).not.toBeNull();
    release();
    await settled();
    expect(screen.getByRole("article", { name: "Sign in" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "History" })).toBeNull();
  });

  it("restores a stored token into the signed-in slip with its quota", async () => {
    const platform = testPlatform({ token: "tok", settings: { backendUrl: server.url } });
    render(<App platform={platform} />);
    await settled();
    await waitFor(() => expect(screen.getByText("1 of 30 min today")).toBeTruthy());
    expect(screen.getByRole("article", { name: "How Murvo works" })).toBeTruthy();
    expect(server.log.filter((r) => r.path.startsWith("/api/")).every((r) => r.headers.authorization === "Bearer tok")).toBe(true);
  });

  it("shows the last transcript of this session again after a reload", async () => {
    const platform = testPlatform({
      token: "tok",
      settings: { backendUrl: server.url, storeHistory: true },
      session: { murvo_last_transcript: "from before the reload", murvo_last_transcript_time: "2020-01-01T00:00:00Z" },
    });
    render(<App platform={platform} />);
    await settled();
    await waitFor(() => expect(screen.getByText("from before the reload")).toBeTruthy());
  });

  it("moves the focus where the navigation rules say", async () => {
    const user = userEvent.setup();
    const platform = testPlatform({ token: "tok", settings: { backendUrl: server.url, storeHistory: true } });
    render(<App platform={platform} />);
    await settled();
    const settingsButton = await screen.findByRole("button", { name: "Settings" });

    await user.click(settingsButton);
    const heading = () => screen.getByRole("heading", { level: 2, name: /Settings|Hotkey|History/ });
    await waitFor(() => expect(document.activeElement).toBe(heading()));
    await user.click(screen.getByRole("button", { name: /^Hotkey/ }));
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Hotkey"));

    await user.click(screen.getByRole("button", { name: "Back" }));
    await waitFor(() => expect(document.activeElement?.textContent).toMatch(/^Hotkey/));
    expect((document.activeElement as HTMLElement).classList.contains("settings-home__row")).toBe(true);

    await user.click(screen.getByRole("button", { name: "Back" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Settings" })));

    // History opened from an element of the slip gives the focus back to it
    const got = screen.getByRole("button", { name: "Got it" });
    got.focus();
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "h", ctrlKey: true, bubbles: true }));
    });
    await waitFor(() => expect(document.activeElement?.textContent).toBe("History"));
    await act(async () => {
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    await waitFor(() => expect(document.activeElement).toBe(got));
  });

  it("Escape in the History search arms first and goes back on the second press", async () => {
    const platform = testPlatform({ token: "tok", settings: { backendUrl: server.url } });
    render(<App platform={platform} />);
    await settled();
    await screen.findByRole("button", { name: "History" });
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true }));
    });
    const search = await screen.findByRole("searchbox", { name: "Search dictations" });
    await waitFor(() => expect(document.activeElement).toBe(search));
    const escape = () => act(async () => void search.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await escape();
    expect(screen.queryByRole("searchbox")).not.toBeNull();
    await escape();
    expect(screen.queryByRole("searchbox")).toBeNull();
  });

  it("the settings home summarises the rooms", async () => {
    const user = userEvent.setup();
    const platform = testPlatform({ token: "tok", settings: { backendUrl: server.url, inputLanguage: "he", mode: "translate", pasteBehavior: "clipboard" } });
    render(<App platform={platform} />);
    await settled();
    await waitFor(() => expect(screen.getByText("1 of 30 min today")).toBeTruthy());
    await user.click(screen.getByRole("button", { name: "Settings" }));
    const rows = within(document.querySelector(".settings-home") as HTMLElement).getAllByRole("button");
    expect(rows.map((r) => r.textContent)).toEqual([
      "Accountann@example.com · Free",
      "General",
      "Language & modesHebrew · Translate",
      "HotkeyCtrl+Shift+Space",
      "OutputClipboard only",
      "Privacy & HistoryHistory off",
      "Words0 terms · 0 snippets",
      "Connected & advanced",
      "AboutMurvo 0.5.1-beta",
    ]);
  });
});

describe("developer options", () => {
  it("a different backend URL signs out locally, without revoking, and restores against the new one", async () => {
    const user = userEvent.setup();
    const other = await startTestServer();
    try {
      other.reply("GET /ready", { body: readyJson });
      const platform = { ...testPlatform({ token: "tok", settings: { backendUrl: server.url } }), devChrome: true };
      render(<App platform={platform} />);
      await settled();
      await waitFor(() => expect(screen.getByText("1 of 30 min today")).toBeTruthy());
      await user.click(screen.getByRole("button", { name: "Settings" }));
      await user.click(screen.getByRole("button", { name: /^Connected & advanced/ }));
      const field = await screen.findByLabelText("Murvo backend URL");

      // the same address with a query and a slash is not a change
      await user.clear(field);
      await user.type(field, `${server.url}/?x=1{Enter}`);
      expect(platform.keychain.token).toBe("tok");

      await user.clear(field);
      await user.type(field, `${other.url}{Enter}`);
      await waitFor(() => expect(platform.keychain.token).toBe(""));
      await waitFor(() => expect(other.log.some((r) => r.path === "/ready")).toBe(true));
      expect(server.log.some((r) => r.path === "/api/auth/session/revoke")).toBe(false);
      await user.click(screen.getByRole("button", { name: "Back" }));
      await user.click(screen.getByRole("button", { name: "Back" }));
      expect(screen.getByRole("article", { name: "Sign in" })).toBeTruthy();
      expect(JSON.parse(platform.localStorage!.getItem("murvo.desktop.settings.v1")!).backendUrl).toBe(other.url);
    } finally {
      await other.close();
    }
  });
});

describe("rooms that stay mounted", () => {
  it("the words room keeps a half-typed entry across a visit to History", async () => {
    const user = userEvent.setup();
    const platform = testPlatform({ token: "tok", settings: { backendUrl: server.url } });
    render(<App platform={platform} />);
    await settled();
    await screen.findByRole("button", { name: "History" });
    await user.click(screen.getByRole("button", { name: "Settings" }));
    await user.click(screen.getByRole("button", { name: /^Words/ }));
    await user.type(await screen.findByLabelText("Add a name, place, or jargon term"), "Kuberne");
    await user.click(screen.getByRole("button", { name: "History" }));
    expect(screen.getByRole("heading", { level: 2, name: "History" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Settings" }));
    await user.click(screen.getByRole("button", { name: /^Words/ }));
    expect((screen.getByLabelText("Add a name, place, or jargon term") as HTMLInputElement).value).toBe("Kuberne");
  });

  it("the four kept rooms keep their state across a return to dictation", async () => {
    const user = userEvent.setup();
    const platform = testPlatform({ token: "tok", settings: { backendUrl: server.url } });
    const invoke = platform.invoke;
    platform.invoke = (async (cmd: string, args?: Record<string, unknown>) =>
      cmd === "speaker_memory_export" ? { bytesBase64: "QkFDS1VQLUNPREU=" } : invoke(cmd, args)) as typeof platform.invoke;
    render(<App platform={platform} />);
    await settled();
    await screen.findByRole("button", { name: "History" });
    const settingsButton = () => screen.getByRole("button", { name: "Settings" });
    const openRoom = async (row: RegExp) => {
      await user.click(settingsButton());
      await user.click(screen.getByRole("button", { name: row }));
    };
    const toDictation = async () => {
      await user.click(settingsButton());
      expect(screen.queryByRole("heading", { level: 2 })).toBeNull();
      expect(screen.getByRole("article", { name: "How Murvo works" })).toBeTruthy();
    };

    await openRoom(/^Connected & advanced/);
    await user.type(await screen.findByLabelText("Backup passphrase"), "correct horse");
    await user.click(screen.getByRole("button", { name: "Create backup code" }));
    expect(((await screen.findByLabelText("Voice profile backup code")) as HTMLTextAreaElement).value).toBe("QkFDS1VQLUNPREU=");
    await toDictation();
    await openRoom(/^Privacy & History/);
    await user.click(await screen.findByRole("button", { name: "Delete all local data" }));
    await toDictation();
    await openRoom(/^Words/);
    await user.type(await screen.findByLabelText("Add a name, place, or jargon term"), "Kuberne");
    await toDictation();

    await openRoom(/^Connected & advanced/);
    expect((screen.getByLabelText("Voice profile backup code") as HTMLTextAreaElement).value).toBe("QkFDS1VQLUNPREU=");
    expect((screen.getByLabelText("Backup passphrase") as HTMLInputElement).value).toBe("correct horse");
    await toDictation();
    await openRoom(/^Privacy & History/);
    expect(screen.getByRole("alertdialog", { name: "Confirm local data deletion" })).toBeTruthy();
    await toDictation();
    await openRoom(/^Words/);
    expect((screen.getByLabelText("Add a name, place, or jargon term") as HTMLInputElement).value).toBe("Kuberne");
    // the kept rooms are hidden, not shown, while another room or the dictation view is up
    expect(document.querySelectorAll(".settings-room:not([hidden])")).toHaveLength(1);
    await toDictation();
    expect(document.querySelector(".app-overlay")?.hasAttribute("hidden")).toBe(true);
  });
});

describe("the main window's open wiring", () => {
  it("reads the integration report for the configured hotkey at start and sets no tray tooltip on its own", async () => {
    const platform = testPlatform({ token: "tok", settings: { backendUrl: server.url, hotkey: "Ctrl+Shift+D" } });
    render(<App platform={platform} />);
    await settled();
    await waitFor(() => expect(platform.commands).toContainEqual(["get_desktop_integration_state", { configuredHotkey: "Ctrl+Shift+D" }]));
    expect(platform.commands.map(([cmd]) => cmd)).not.toContain("murvo_set_tray_tooltip");
  });

  it("a keychain that refuses to forget the sign-in is shown after sign-out, and the retry clears it", async () => {
    const user = userEvent.setup();
    const platform = testPlatform({ token: "tok", settings: { backendUrl: server.url } });
    server.reply("POST /api/auth/session/revoke", { body: { ok: true } });
    let refuse = true;
    const invoke = platform.invoke;
    platform.invoke = (async (cmd: string, args?: Record<string, unknown>) => {
      if (cmd === "murvo_secure_session_clear" && refuse) throw "credential store locked";
      return invoke(cmd, args);
    }) as typeof platform.invoke;
    render(<App platform={platform} />);
    await settled();
    await user.click(await screen.findByRole("button", { name: "Settings" }));
    await user.click(screen.getByRole("button", { name: /^Account/ }));
    await user.click(await screen.findByRole("button", { name: "Sign out" }));
    await user.click(screen.getByRole("button", { name: "Back" }));
    await user.click(screen.getByRole("button", { name: "Back" }));
    const warning = await screen.findByRole("alert");
    expect(warning.textContent).toContain("Murvo could not remove your sign-in from the system keychain.");
    expect(platform.keychain.token).toBe("tok");
    refuse = false;
    await user.click(within(warning).getByRole("button", { name: "Try removing again" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(platform.keychain.token).toBe("");
  });
});

describe("readiness", () => {
  it("a hotkey press refused for a failed check checks at once; once the backend answers, the next press passes the gate", async () => {
    const user = userEvent.setup();
    server.reply("GET /ready", { status: 503, body: {} });
    // the window's own timers stand still: no retry comes by itself
    const clock = manualClock();
    const platform = { ...testPlatform({ token: "tok", settings: { backendUrl: server.url } }), timers: clock.timers };
    const listeners = new Map<string, (e: ShellEvent<unknown>) => void>();
    platform.listen = (async (event: string, handler: (e: ShellEvent<unknown>) => void) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    }) as Listen;
    const press = () => act(() => listeners.get("murvo:hotkey")!({ event: "murvo:hotkey", id: 1, payload: "pressed" }));
    const checks = () => server.log.filter((r) => r.path === "/ready").length;
    const gate = () => document.querySelector("[data-dictation-gate]")?.getAttribute("data-dictation-gate");
    render(<App platform={platform} />);
    await settled();
    await user.click(await screen.findByRole("button", { name: "Settings" }));
    await user.click(screen.getByRole("button", { name: /^Connected & advanced/ }));
    await screen.findByText("Unreachable");
    await user.click(screen.getByRole("button", { name: "Back" }));
    await user.click(screen.getByRole("button", { name: "Back" }));
    await waitFor(() => expect(listeners.has("murvo:hotkey")).toBe(true));
    expect(checks()).toBe(1);

    // the backend is back; its answer to the press's check waits until the refusal was seen
    let answer!: () => void;
    server.reply("GET /ready", { body: readyJson, after: new Promise<void>((resolve) => (answer = resolve)) });
    await press();
    // the press itself stays refused
    const refusal = await screen.findByRole("alert", { name: "Current dictation" });
    expect(within(refusal).getByRole("heading").textContent?.trim()).toBe("Murvo isn't ready to dictate");
    expect(refusal.textContent).toContain(gateTexts.readinessFailed);
    await waitFor(() => expect(checks()).toBe(2));
    answer();
    await waitFor(() => expect(gate()).toBe("open"));
    expect(screen.queryByRole("heading", { name: "Murvo isn't ready to dictate" })).toBeNull();
    expect(screen.queryByRole("heading", { name: "Microphone access is blocked" })).toBeNull();

    // the next press gets past the gate to the microphone (which this test machine lacks)
    await press();
    const next = await screen.findByRole("alert", { name: "Current dictation" });
    expect(within(next).getByRole("heading").textContent?.trim()).toBe("Microphone access is blocked");
  });
});

describe("privacy choices", () => {
  it("a first start asks; closing stores nothing; the privacy room asks again on request and stores the decision", async () => {
    const user = userEvent.setup();
    const platform = testPlatform({ token: "tok", settings: { backendUrl: server.url }, consentUndecided: true });
    render(<App platform={platform} />);
    await settled();
    await user.click(await screen.findByRole("button", { name: "Close privacy choices" }));
    expect(screen.queryByRole("dialog", { name: "Help improve Murvo?" })).toBeNull();
    expect(platform.localStorage!.getItem("murvo.desktop.consent.v1")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Settings" }));
    await user.click(screen.getByRole("button", { name: /^Privacy & History/ }));
    await user.click(await screen.findByRole("button", { name: "Privacy preferences" }));
    await user.click(await screen.findByRole("button", { name: "Decline all" }));
    expect(screen.queryByRole("dialog", { name: "Help improve Murvo?" })).toBeNull();
    expect(JSON.parse(platform.localStorage!.getItem("murvo.desktop.consent.v1")!)).toMatchObject({ crashReportsOptedIn: false, policyVersion: 1 });
  });
});
