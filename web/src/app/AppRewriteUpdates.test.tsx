// The main window's wiring of the selected-text rewrite and the updates: native events in, the
// picker and the banner out, the rewrite against a real local backend.
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startTestServer, type TestServer } from "../backend/testServer";
import type { Invoke, Listen, ShellEvent } from "../shell/bridge";
import { App } from "./App";
import { testPlatform } from "./testPlatform";

let server: TestServer;
beforeAll(async () => {
  server = await startTestServer();
  server.reply("GET /ready", { status: 503, body: {} });
  server.reply("GET /api/auth/session", { body: { user: { id: "u1", email: "ann@example.com" }, device: { id: "d1", name: "Murvo desktop", platform: "linux" }, session: { id: "s1" } } });
  server.reply("GET /api/auth/devices", { body: { devices: [] } });
  server.reply("GET /api/me", { body: { plan: "free", quota_seconds: 1800, used_seconds_this_month: 0, used_seconds_today: 0 } });
  server.reply("POST /api/desktop/transform", (req) => {
    const body = JSON.parse(req.body) as { preset_id: string; text: string };
    return { body: { status: "success", preset_id: body.preset_id, target_language: "English", message: "ok", transformed_text: "The quick fox." } };
  });
});
afterAll(() => server.close());

function shellPlatform() {
  const platform = testPlatform({ token: "tok", settings: { backendUrl: server.url, outputLanguage: "English" } });
  platform.localStorage!.setItem(
    "murvo.windowAwareSettings.v1",
    JSON.stringify({ enabled: true, selectionTransformEnabled: true, selectionTransformHotkey: "Ctrl+Shift+J" }),
  );
  const handlers = new Map<string, (e: ShellEvent<unknown>) => void>();
  const base = platform.invoke;
  const native = { clipboard: "ORIGINAL", pasted: [] as string[], checkAnswer: "available:9.9.9", registerError: null as string | null };
  platform.invoke = (async (cmd: string, args?: Record<string, unknown>) => {
    switch (cmd) {
      case "selection_transform_snapshot_clipboard":
        return native.clipboard;
      case "selection_transform_read_selection":
        native.clipboard = "teh quick fox";
        return native.clipboard;
      case "selection_transform_paste":
        native.pasted.push(String(args?.transformed));
        native.clipboard = String(args?.transformed);
        return null;
      case "selection_transform_restore_clipboard":
        if (typeof args?.previous === "string") native.clipboard = args.previous;
        return null;
      case "register_selection_transform_hotkey":
        if (native.registerError) throw native.registerError;
        return base(cmd, args);
      case "get_active_window_context":
        return { rawProcess: "slack", rawTitle: "general - Slack", rawBundle: null };
      case "murvo_check_for_update":
        return native.checkAnswer;
      default:
        return base(cmd, args);
    }
  }) as Invoke;
  platform.listen = (async (event: string, handler: (e: ShellEvent<unknown>) => void) => {
    handlers.set(event, handler);
    return () => handlers.delete(event);
  }) as Listen;
  const emit = (event: string, payload: unknown) => act(() => handlers.get(event)?.({ event, id: 1, payload }));
  return { platform, handlers, emit, native };
}

describe("App: rewrite tools and updates", () => {
  it("the selection hotkey opens the picker in the main window; Polish pastes and gives the clipboard back", async () => {
    const { platform, handlers, emit, native } = shellPlatform();
    render(<App platform={platform} />);
    await waitFor(() => expect(handlers.has("murvo:selection-hotkey")).toBe(true), { timeout: 20000 });
    expect(platform.commands).toContainEqual(["register_selection_transform_hotkey", { accelerator: "Ctrl+Shift+J" }]);
    emit("murvo:selection-hotkey", "pressed");
    await screen.findByRole("dialog", { name: "Choose a rewrite option for the selected text" }, { timeout: 20000 });
    expect(screen.getByText("“teh quick fox”")).toBeTruthy();
    await screen.findByText("Because you're in Slack", undefined, { timeout: 20000 });
    await waitFor(() => expect(platform.keychain.token).toBe("tok"), { timeout: 20000 });
    await userEvent.click(screen.getByRole("button", { name: "Polish" }));
    await waitFor(() => expect(native.pasted).toEqual(["The quick fox."]), { timeout: 20000 });
    expect(JSON.parse(server.log.filter((r) => r.path === "/api/desktop/transform")[0].body)).toEqual({
      preset_id: "polish",
      text: "teh quick fox",
      target_language: "English",
    });
    await waitFor(() => expect(native.clipboard).toBe("ORIGINAL"), { timeout: 20000 });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Choose a rewrite option for the selected text" })).toBeNull(), { timeout: 20000 });
  });

  it("an announced version shows the banner; dismissing hides it; the About room checks on request", async () => {
    const { platform, handlers, emit, native } = shellPlatform();
    render(<App platform={platform} />);
    await waitFor(() => expect(handlers.has("murvo:update-available")).toBe(true), { timeout: 20000 });
    emit("murvo:update-available", " 9.9.9 ");
    // the first periodic check (8 s in) agrees with the announcement on a slow machine
    expect(await screen.findByText("Murvo 9.9.9 is available.", undefined, { timeout: 20000 })).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Dismiss update notification for this version" }));
    expect(screen.queryByText("Murvo 9.9.9 is available.")).toBeNull();
    expect(platform.localStorage!.getItem("murvo_update_dismissed_9.9.9")).toBe("1");
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    await userEvent.click(await screen.findByRole("button", { name: /^About/ }, { timeout: 20000 }));
    expect(await screen.findByText("Murvo 9.9.9 is available", undefined, { timeout: 20000 })).toBeTruthy();
    native.checkAnswer = "no_update";
    await userEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    await waitFor(() => expect(screen.getByText("Murvo is up to date")).toBeTruthy(), { timeout: 20000 });
  });

  it("a selection hotkey the desktop refuses is named where it was set; a blank Save switches it off", async () => {
    const { platform, native } = shellPlatform();
    native.registerError = "Could not register selection-transform hotkey Ctrl+Shift+J: the combination is taken";
    render(<App platform={platform} />);
    await userEvent.click(await screen.findByRole("button", { name: "Settings" }, { timeout: 20000 }));
    await userEvent.click(await screen.findByRole("button", { name: /^Connected & advanced/ }, { timeout: 20000 }));
    expect((await screen.findByText(/^This hotkey is not active: /, undefined, { timeout: 20000 })).textContent).toBe(
      "This hotkey is not active: Could not register selection-transform hotkey Ctrl+Shift+J: the combination is taken",
    );
    const unregistered = platform.commands.filter(([cmd]) => cmd === "unregister_selection_transform_hotkey").length;
    await userEvent.clear(screen.getByRole("textbox", { name: "Selected-text rewrite hotkey" }));
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(platform.commands.filter(([cmd]) => cmd === "unregister_selection_transform_hotkey").length).toBeGreaterThan(unregistered));
    expect(screen.queryByText(/^This hotkey is not active: /)).toBeNull();
  });
});
