// The main window against the fake backend: session restore, sign-in by e-mail with the device
// confirmation, an unreachable backend at start, sign-out, keyboard navigation, the error card.
import assert from "node:assert/strict";
import { readyReport, sessionContext } from "../../../tests/fake-backend/routes/account.mjs";
import { test } from "./lib/harness.mjs";

const settingsKey = "murvo.desktop.settings.v1";
const seeded = (backendUrl, extra = {}) => ({ [settingsKey]: JSON.stringify({ backendUrl, ...extra }) });

/** A credential store behind the secure-session commands, as the shell keeps it. */
function keychain(token = "") {
  const store = { token, saves: [], clears: 0 };
  store.handlers = {
    murvo_secure_session_load: () => store.token,
    murvo_secure_session_save: (args) => {
      store.saves.push(args.token);
      store.token = args.token;
      return null;
    },
    murvo_secure_session_clear: () => {
      store.clears += 1;
      store.token = "";
      return null;
    },
  };
  return store;
}

const apiRequests = (backend) => backend.control("log").requests.filter((r) => r.path.startsWith("/api/"));
const header = (request, name) => request.headers.find(([k]) => k.toLowerCase() === name)?.[1];
const slipState = (page) => page.locator("[data-slip-state]").getAttribute("data-slip-state");
/** Waits for a condition on the test's side (the fake backend's log), checked every 50 ms. */
async function until(condition, limitMs = 30_000) {
  const end = Date.now() + limitMs;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`condition not met in ${limitMs / 1000} s: ${condition}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
// Stops the page's clock a second from now. A busy machine can take longer than that between
// reading the page's time and the pause, and the clock cannot be moved back: read it again then.
async function pauseSoon(page) {
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1000);
      return;
    } catch (error) {
      if (!String(error).includes("to the past")) throw error;
    }
  }
}

const localStorageText = (page) => page.evaluate(() => JSON.stringify({ ...localStorage }));

test("a stored token shows the splash, then the signed-in slip with its quota", async ({ open, fakeBackend, screenshot }) => {
  const backend = await fakeBackend();
  const keys = keychain("stored-token");
  const { page } = await open("/", { storage: seeded(backend.url), handlers: keys.handlers });
  await page.waitForSelector(".app-splash");
  await page.waitForFunction(() => !document.querySelector(".app-splash"));
  await page.getByText("5 of 30 min today").waitFor();
  assert.equal(await slipState(page), "firstRun");
  assert.ok(await page.getByRole("button", { name: "History" }).isVisible());
  const api = apiRequests(backend);
  assert.deepEqual(
    [...new Set(api.map((r) => r.path))].sort(),
    ["/api/auth/devices", "/api/auth/session", "/api/desktop/inbox/stream", "/api/desktop/settings", "/api/me"],
  );
  // the inbox's event stream carries its token in the URL (the log masks it); the rest in the header
  assert.ok(
    api.every((r) => r.path === "/api/desktop/inbox/stream" || header(r, "authorization") === "Bearer stored-token"),
  );
  await page.getByRole("button", { name: "Got it" }).click();
  assert.equal(await slipState(page), "historyOff");
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, "slip-signed-in");
});

test("sign-in by e-mail waits for the device confirmation; the token goes only to the keychain", async ({ open, fakeBackend, screenshot }) => {
  const backend = await fakeBackend();
  // the first confirmation probe finds the link not yet opened
  backend.control("script", { route: "GET /api/me", replies: [{ status: 401, json: { detail: "pending" } }] });
  const keys = keychain("");
  const { page, bridge } = await open("/", { storage: seeded(backend.url), handlers: keys.handlers, clock: true });
  await page.waitForFunction(() => !document.querySelector(".app-splash"));
  assert.equal(await slipState(page), "signedOut");
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, "slip-signed-out");

  // The window probes on its own 3.5 s after the link was sent and after each probe; whichever
  // probe came first would take the scripted answer, so the page's clock stands still from here.
  await pauseSoon(page);
  await page.getByRole("textbox", { name: "Email" }).fill("  Ann@Example.com ");
  await page.getByRole("button", { name: "Send me the link" }).click();
  await page.getByRole("heading", { name: "Confirm this PC" }).waitFor();
  await page.getByText("Check ann@example.com for the link that confirms this PC.").waitFor();
  const register = apiRequests(backend).find((r) => r.path === "/api/auth/devices/register");
  assert.deepEqual(JSON.parse(register.body), { email: "ann@example.com", device_name: "Murvo desktop", platform: "linux" });
  assert.equal(header(register, "authorization"), undefined);

  // "Check again" probes at once: first not yet, then confirmed
  const probes = () => apiRequests(backend).filter((r) => r.path === "/api/me").length;
  assert.equal(probes(), 0);
  await page.getByRole("button", { name: "Check again" }).click();
  await until(() => probes() === 1);
  await page.waitForFunction(() => {
    const button = document.querySelector(".slip-auth button");
    return button?.textContent === "Check again" && !button.disabled;
  });
  assert.equal(await slipState(page), "signedOut");
  await page.getByRole("button", { name: "Check again" }).click();
  await page.getByText("5 of 30 min today").waitFor();
  assert.equal(await slipState(page), "firstRun");

  assert.deepEqual(keys.saves, ["fake-pending-token"]);
  assert.equal(bridge.callsOf("murvo_secure_session_save").length, 1);
  assert.ok(!(await localStorageText(page)).includes("fake-pending-token"), "the token never reaches local storage");
  const me = apiRequests(backend).filter((r) => r.path === "/api/me");
  assert.ok(me.every((r) => header(r, "authorization") === "Bearer fake-pending-token"));
});

test("an unreachable backend at start shows the offline slip, keeps the token, and Check again recovers", async ({ open, fakeBackend, screenshot }) => {
  const backend = await fakeBackend();
  // every connection drops without an answer, as with a backend that is down
  const down = { destroy: true };
  backend.control("default", { route: "GET /ready", reply: down });
  backend.control("default", { route: "GET /api/auth/session", reply: down });
  const keys = keychain("stored-token");
  const { page, bridge } = await open("/", { storage: seeded(backend.url), handlers: keys.handlers });
  await page.waitForFunction(() => !document.querySelector(".app-splash"));
  await page.getByRole("heading", { name: "You're offline" }).waitFor();
  assert.equal(await slipState(page), "offline");
  assert.equal(keys.token, "stored-token");
  assert.equal(bridge.callsOf("murvo_secure_session_clear").length, 0);
  assert.equal(await page.getByText("Your saved sign-in expired").count(), 0);
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, "slip-offline");

  // the backend is back
  backend.control("default", { route: "GET /ready", reply: { status: 200, json: readyReport() } });
  backend.control("default", { route: "GET /api/auth/session", reply: { status: 200, json: sessionContext() } });
  await page.getByRole("button", { name: "Check again" }).click();
  await page.waitForFunction(() => document.querySelector("[data-slip-state]")?.getAttribute("data-slip-state") === "firstRun");
  assert.equal(keys.token, "stored-token");
});

test("a rejected stored token is cleared with the expiry message", async ({ open, fakeBackend }) => {
  const backend = await fakeBackend();
  backend.control("script", { route: "GET /api/auth/session", replies: [{ status: 401, json: { detail: "invalid_session" } }] });
  const keys = keychain("old-token");
  const { page } = await open("/", { storage: seeded(backend.url), handlers: keys.handlers });
  await page.getByText("Your saved sign-in expired. Send a new link to continue.").waitFor();
  assert.equal(await slipState(page), "signedOut");
  assert.equal(keys.token, "");
});

test("sign-out revokes the session and clears the keychain", async ({ open, fakeBackend }) => {
  const backend = await fakeBackend();
  const keys = keychain("stored-token");
  const { page } = await open("/", { storage: seeded(backend.url), handlers: keys.handlers });
  await page.getByText("5 of 30 min today").waitFor();
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: /^Account/ }).click();
  await page.getByRole("button", { name: "Sign out" }).click();
  await page.getByRole("button", { name: "Back", exact: true }).click();
  await page.getByRole("button", { name: "Back", exact: true }).click();
  await page.getByRole("heading", { name: "Sign in to dictate" }).waitFor();
  assert.equal(keys.token, "");
  assert.ok(apiRequests(backend).some((r) => r.path === "/api/auth/session/revoke" && header(r, "authorization") === "Bearer stored-token"));
  assert.equal(await page.getByRole("button", { name: "History" }).count(), 0);
});

test("keyboard navigation: dictation, History, the settings and back, with the focus where it belongs", async ({ open, fakeBackend }) => {
  const backend = await fakeBackend();
  const keys = keychain("stored-token");
  const { page } = await open("/", { storage: seeded(backend.url), handlers: keys.handlers });
  await page.getByText("5 of 30 min today").waitFor();
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      return { tag: el?.tagName, text: el?.textContent?.trim(), label: el?.getAttribute("aria-label"), cls: el?.className ?? "" };
    });

  // History from an element of the slip: the heading takes the focus
  await page.getByRole("button", { name: "Got it" }).focus();
  await page.keyboard.press("Control+h");
  await page.waitForFunction(() => document.activeElement?.textContent === "History" && document.activeElement?.tagName === "H2");

  // Ctrl+, switches straight to the settings home
  await page.keyboard.press("Control+,");
  await page.waitForFunction(() => document.activeElement?.tagName === "H2" && document.activeElement?.textContent === "Settings");

  // into a room by keyboard, then Escape back to its row, then Escape back to dictation
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  const row = await focused();
  assert.match(row.cls, /settings-home__row/);
  const roomTitle = await page.evaluate(() => document.activeElement.querySelector(".settings-home__title").textContent);
  await page.keyboard.press("Enter");
  await page.waitForFunction((t) => document.activeElement?.tagName === "H2" && document.activeElement.textContent === t, roomTitle);
  assert.equal(await page.evaluate(() => document.activeElement.hasAttribute("data-focus-visible")), true);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.activeElement?.classList.contains("settings-home__row"));
  assert.equal((await focused()).text, row.text);
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Settings");
  assert.equal(await slipState(page), "firstRun");

  // History via Ctrl+K focuses its search; Escape there arms, the second goes back
  await page.keyboard.press("Control+k");
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Search dictations");
  await page.keyboard.press("Escape");
  assert.equal((await focused()).label, "Search dictations");
  // back to the element that had the focus when History opened
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Settings");
  assert.equal(await slipState(page), "firstRun");
});

test("the inbox stream refused with 401 keeps reconnecting; once accepted, a push becomes the transcript", async ({ open, fakeBackend }) => {
  const backend = await fakeBackend();
  const refused = { status: 401, json: { detail: "invalid_session" } };
  backend.control("script", { route: "GET /api/desktop/inbox/stream", replies: [refused, refused, refused] });
  const keys = keychain("stored-token");
  const { page } = await open("/", { storage: seeded(backend.url), handlers: keys.handlers, clock: true });
  await page.getByText("5 of 30 min today").waitFor();
  await page.getByRole("button", { name: "Got it" }).click();
  const streamRequests = () => apiRequests(backend).filter((r) => r.path === "/api/desktop/inbox/stream").length;
  const openStreams = () => backend.control("log").openStreams.inbox ?? 0;
  // each refusal waits a growing delay (1.5, 3, 6 s) on the page's clock before the next attempt:
  // the clock moves a second at a time until the backend holds an open stream
  for (let jumps = 0; openStreams() === 0 && jumps < 300; jumps++) await page.clock.fastForward(1000);
  assert.equal(openStreams(), 1);
  assert.equal(streamRequests(), 4);
  const data = { type: "inbox.push", text: "Sent after the refusals", metadata: { source_device: "Pixel", lang: "en", received_at: "2026-01-01T10:00:00Z" } };
  assert.deepEqual(backend.control("push", { data }), { delivered: 1 });
  await page.locator(".main-view").getByText("Sent after the refusals").waitFor();
  assert.equal(await page.locator(".phone-inbox-notice").textContent(), "From Pixel");
});

test("a render error shows the error card, whose button reloads the page", async ({ open, fakeBackend }) => {
  const backend = await fakeBackend();
  const { page } = await open("/", { storage: seeded(backend.url), handlers: keychain("").handlers });
  // from now on the browser language cannot be read, which the main window needs while rendering
  await page.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, "language", {
      get() {
        throw new Error("language unavailable");
      },
    });
  });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.reload();
  await page.getByRole("heading", { name: "Something went wrong" }).waitFor();
  await page.getByText("An unexpected error occurred. Restart Murvo, then try again.").waitFor();
  const reloaded = page.waitForEvent("framenavigated");
  await page.getByRole("button", { name: "Restart Murvo" }).click();
  await reloaded;
  await page.getByRole("heading", { name: "Something went wrong" }).waitFor();
});
