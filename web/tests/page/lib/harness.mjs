// The page tests' registry and per-test context. Test files call test(name, fn); run.mjs loads
// them and runs every test in a fresh browser context against the served build.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { createFakeBackend } from "../../../../tests/fake-backend/lib.mjs";
import { installFakeBridge } from "./bridge.mjs";
import { repoRoot } from "./policy.mjs";

export const DECIDED_CONSENT = JSON.stringify({
  usageAnalyticsOptedIn: false,
  crashReportsOptedIn: false,
  decidedAt: "2026-01-01T00:00:00.000Z",
  policyVersion: 1,
});

export const resultsDir = join(repoRoot, "web", "test-results");

const registry = [];
let currentFile = "";

export function setCurrentFile(name) {
  currentFile = name;
}

/** Registers a page test: fn receives { open, fakeBackend, screenshot, allowViolation, server }. */
export function test(name, fn) {
  registry.push({ name, file: currentFile, fn });
}

export function registeredTests() {
  return registry;
}

/**
 * Runs one test with its own browser context(s). open(path, options) gives { page, bridge }:
 * options: window (label), handlers (fake bridge answers), bridge: false (a plain browser),
 * storage (local-storage entries set before the page's scripts run), consentUndecided (no stored
 * privacy choices, so the consent dialog shows), clock (Playwright's clock
 * installed, for context.clock / page.clock), colorScheme, reducedMotion, locale, viewport.
 */
export async function runTest(entry, { browser, server }) {
  const contexts = [];
  const backends = [];
  const errors = [];
  const allowed = [];
  const ctx = {
    server,
    /** A policy refusal the test provokes on purpose (matched against the console text). */
    allowViolation(pattern) {
      allowed.push(pattern);
    },
    async open(path = "/", options = {}) {
      const context = await browser.newContext({
        viewport: options.viewport ?? { width: 380, height: 560 },
        colorScheme: options.colorScheme ?? "dark",
        reducedMotion: options.reducedMotion ?? "no-preference",
        locale: options.locale ?? "en-US",
        serviceWorkers: "block",
      });
      contexts.push(context);
      // every action waits for its element; the limit only ends a hang, far above a busy machine
      context.setDefaultTimeout(30_000);
      // the page's timers and clock under the test's hand (they run at the real pace until paused)
      if (options.clock) await context.clock.install();
      const page = await context.newPage();
      page.on("pageerror", (e) => errors.push(`page error: ${e.message}`));
      page.on("console", (m) => {
        const text = m.text();
        if (m.type() === "error" && /Content Security Policy|Refused to/.test(text) && !allowed.some((p) => p.test(text)))
          errors.push(`policy: ${text}`);
      });
      // the privacy choices are made unless a test asks to see the consent dialog
      const storage = {
        ...(options.consentUndecided ? {} : { "murvo.desktop.consent.v1": DECIDED_CONSENT }),
        ...options.storage,
      };
      if (Object.keys(storage).length > 0) {
        await page.addInitScript((entries) => {
          if (sessionStorage.getItem("__murvo_seeded")) return;
          sessionStorage.setItem("__murvo_seeded", "1");
          for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        }, storage);
      }
      const bridge = options.bridge === false ? null : await installFakeBridge(page, options);
      await page.goto(server.url + path);
      return { page, bridge, context };
    },
    /** A fake backend of its own for this test, on 127.0.0.1. */
    async fakeBackend() {
      const backend = await createFakeBackend({ host: "127.0.0.1", port: 0 });
      backends.push(backend);
      return { ...backend, url: `http://127.0.0.1:${backend.port}` };
    },
    async screenshot(page, name) {
      mkdirSync(resultsDir, { recursive: true });
      const file = join(resultsDir, `${name}.png`);
      await page.screenshot({ path: file });
      return file;
    },
  };
  try {
    await entry.fn(ctx);
    if (errors.length) throw new Error(errors.join("\n"));
  } catch (e) {
    const page = contexts.at(-1)?.pages().at(-1);
    if (page) {
      const safe = entry.name.replace(/[^a-z0-9]+/gi, "-").slice(0, 80);
      await ctx.screenshot(page, join("failures", safe)).catch(() => {});
    }
    throw e;
  } finally {
    for (const c of contexts) await c.close().catch(() => {});
    for (const b of backends) await b.close().catch(() => {});
  }
}
