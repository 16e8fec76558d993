// The selected-text rewrite, the history client and the update banner in Chromium, against the
// fake backend; and the auxiliary pages of the built page, which load none of the main window.
import assert from "node:assert/strict";
import { deferred } from "./lib/bridge.mjs";
import { test } from "./lib/harness.mjs";

const windowAware = (extra = {}) => ({
  "murvo.windowAwareSettings.v1": JSON.stringify({ enabled: true, selectionTransformEnabled: true, selectionTransformHotkey: "Ctrl+Shift+J", ...extra }),
});

/** The clipboard and the application in front, as the native selection commands see them. */
function desktop({ clipboard = "ORIGINAL", selection = "teh quick fox" } = {}) {
  const state = { clipboard, selection, pasted: [] };
  state.handlers = {
    selection_transform_snapshot_clipboard: () => state.clipboard,
    selection_transform_read_selection: () => {
      state.clipboard = state.selection;
      return state.clipboard;
    },
    selection_transform_paste: (args) => {
      state.clipboard = args.transformed;
      state.pasted.push(args.transformed);
      return null;
    },
    selection_transform_restore_clipboard: (args) => {
      if (args.previous !== null && args.previous !== undefined) state.clipboard = args.previous;
      return null;
    },
    get_active_window_context: () => ({ appKey: "unknown", matchedBy: "process", rawProcess: "slack", rawBundle: null, rawTitle: "general - Slack", confidence: "high" }),
  };
  return state;
}

test("the selection road: hotkey, picker with the suggestion, rewrite, paste, clipboard back", async ({ open, fakeBackend }) => {
  const backend = await fakeBackend();
  const native = desktop();
  const { page, bridge } = await open(`/fixture/?case=selection&backend=${encodeURIComponent(backend.url)}&token=tok`, {
    storage: windowAware(),
    handlers: native.handlers,
  });
  await bridge.waitForCall("register_selection_transform_hotkey", (a) => a.accelerator === "Ctrl+Shift+J");
  await bridge.waitForListener("murvo:selection-hotkey");
  await bridge.emit("murvo:selection-hotkey", "pressed");
  const picker = page.getByRole("dialog", { name: "Choose a rewrite option for the selected text" });
  await picker.waitFor();
  assert.equal(await picker.locator(".rewrite-picker__selection").textContent(), "“teh quick fox”");
  await page.getByText("Because you're in Slack").waitFor();
  assert.equal(await picker.locator("[data-preset]").first().textContent(), "Slack / DM");
  await page.getByRole("button", { name: "Polish" }).click();
  await page.waitForFunction(() => document.getElementById("picker-state")?.textContent === "closed");
  const posted = backend.control("log").requests.filter((r) => r.method === "POST" && r.path === "/api/desktop/transform");
  assert.equal(posted.length, 1);
  assert.deepEqual(JSON.parse(posted[0].body), { preset_id: "polish", text: "teh quick fox", target_language: "English" });
  assert.deepEqual(native.pasted, ["The quick fox."]);
  assert.equal(native.clipboard, "ORIGINAL");
});

test("a blank selection opens no picker and leaves the clipboard", async ({ open, fakeBackend }) => {
  const backend = await fakeBackend();
  const native = desktop({ clipboard: "KEEP", selection: "" });
  const { page, bridge } = await open(`/fixture/?case=selection&backend=${encodeURIComponent(backend.url)}&token=tok`, {
    storage: windowAware(),
    handlers: native.handlers,
  });
  await bridge.waitForListener("murvo:selection-hotkey");
  await bridge.emit("murvo:selection-hotkey", "pressed");
  await bridge.waitForCall("selection_transform_restore_clipboard");
  assert.equal(native.clipboard, "KEEP");
  assert.equal(await page.locator(".rewrite-picker").count(), 0);
  assert.equal(backend.control("log").requests.filter((r) => r.path === "/api/desktop/transform").length, 0);
});

test("the history client from the page: limits, cursor, CORS, the encoded delete", async ({ open, fakeBackend }) => {
  const backend = await fakeBackend();
  const { page } = await open(`/fixture/?case=history&backend=${encodeURIComponent(backend.url)}`);
  await page.locator(".fx-item").nth(1).waitFor();
  assert.deepEqual(await page.locator(".fx-item").allTextContents(), ["Second fake dictation. (en)", "First fake dictation. (auto)"]);
  await page.locator("#delete-first").click();
  await page.waitForFunction(() => document.getElementById("status")?.textContent === "deleted");
  const api = backend.control("log").requests.filter((r) => r.path.startsWith("/api/"));
  assert.deepEqual(
    api.map((r) => [r.method, r.url]),
    [
      ["GET", "/api/desktop/history?limit=100&before=cursor-1"],
      ["DELETE", "/api/desktop/history/hist-2"],
    ],
  );
});

test("the update banner installs with progress and restarts", async ({ open }) => {
  const install = deferred();
  const { page, bridge } = await open("/fixture/?case=update&version=1.4.0", {
    handlers: { murvo_install_update: () => install.promise, murvo_restart_app: null },
  });
  await page.getByText("Murvo 1.4.0 is available.").waitFor();
  await page.getByRole("button", { name: "Install update" }).click();
  await page.getByRole("progressbar", { name: "Downloading update" }).waitFor();
  await bridge.waitForListener("murvo:update-install-progress");
  await bridge.emit("murvo:update-install-progress", { downloaded: 996, total: 1000, percent: 99.6 });
  await page.getByRole("progressbar", { name: "100%" }).waitFor();
  install.resolve("installed:1.4.0");
  await page.getByText("Installed ✓").waitFor();
  await page.getByRole("button", { name: "Restart now" }).click();
  await bridge.waitForCall("murvo_restart_app");
  await page.getByRole("button", { name: "Dismiss update notification for this version" }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem("murvo_update_dismissed_1.4.0")), "1");
});

/** Script files the page fetched, by their chunk name. */
function scriptsOf(page) {
  const names = [];
  page.on("request", (r) => {
    if (r.resourceType() === "script") names.push(new URL(r.url()).pathname.replace(/^\/assets\//, "").replace(/-[\w-]{8}\.js$/, ""));
  });
  return names;
}

test("the preview page shows its text, pastes after hiding, and loads no main-window code", async ({ open }) => {
  const { page, bridge } = await open("/?view=preview", {
    handlers: { murvo_take_preview_text: "Pending transcript", paste_into_active_window: null, murvo_hide_preview_window: null },
  });
  const scripts = scriptsOf(page);
  await page.reload();
  await page.getByText("Pending transcript").waitFor();
  await page.getByRole("button", { name: "Paste" }).click();
  const paste = await bridge.waitForCall("paste_into_active_window");
  assert.deepEqual(paste.args, { text: "Pending transcript" });
  const order = bridge.calls.map((c) => c.cmd).filter((c) => c === "murvo_hide_preview_window" || c === "paste_into_active_window");
  assert.deepEqual(order.slice(-2), ["murvo_hide_preview_window", "paste_into_active_window"]);
  await page.keyboard.press("Escape");
  assert.ok(scripts.length >= 1);
  assert.deepEqual(scripts.filter((s) => s.startsWith("App")), []);
});

test("the indicator page follows the phases on a transparent page, without main-window code", async ({ open }) => {
  const { page, bridge } = await open("/?view=recording-indicator");
  const scripts = scriptsOf(page);
  await page.reload();
  await page.getByRole("img", { name: "Murvo is listening" }).waitFor();
  assert.equal(await page.locator(".indicator-bar").count(), 5);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgba(0, 0, 0, 0)");
  await bridge.waitForListener("murvo:indicator-phase");
  await bridge.emit("murvo:indicator-phase", "processing");
  await page.getByRole("img", { name: "Murvo is processing" }).waitFor();
  assert.equal(await page.locator(".indicator-arc").count(), 3);
  await bridge.emit("murvo:indicator-phase", "done");
  await page.locator(".indicator-dot").nth(15).waitFor({ state: "attached" });
  assert.equal(await page.locator(".indicator-dot").count(), 16);
  assert.deepEqual(scripts.filter((s) => s.startsWith("App")), []);
});
