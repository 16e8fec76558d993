#!/usr/bin/env node
// Page tests: the built page (web/dist) and the component fixtures, served on 127.0.0.1 with the
// product's security policy, driven in Debian's Chromium with a fake bridge.
//   node tests/page/run.mjs [name filter] [--concurrency N] [--no-build]
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, rmSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { build } from "vite";
import { launchChromium } from "./lib/browser.mjs";
import { registeredTests, resultsDir, runTest, setCurrentFile } from "./lib/harness.mjs";
import { startPageServer } from "./lib/server.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const webDir = join(here, "..", "..");
const dist = join(webDir, "dist");
const fixtureDir = join(here, "fixture");
const fixtureOut = join(here, ".fixture-dist");

const argv = process.argv.slice(2);
const flag = (name) => argv.includes(name);
const option = (name, fallback) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : fallback);
const concurrency = Number(option("--concurrency", "4"));
const filter = argv.find((a, i) => !a.startsWith("--") && argv[i - 1] !== "--concurrency");

function newestMtime(dir) {
  let newest = 0;
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    const s = statSync(p);
    newest = Math.max(newest, s.isDirectory() ? newestMtime(p) : s.mtimeMs);
  }
  return newest;
}

// scripts/test builds first; a standalone run rebuilds a missing or stale page
if (!flag("--no-build")) {
  const stale = !existsSync(join(dist, "index.html")) || newestMtime(join(webDir, "src")) > statSync(join(dist, "index.html")).mtimeMs;
  if (stale) {
    const r = spawnSync("npm", ["run", "--silent", "build"], { cwd: webDir, stdio: "inherit" });
    if (r.status !== 0) process.exit(1);
  }
}
await build({
  configFile: join(webDir, "vite.config.ts"),
  root: fixtureDir,
  base: "/fixture/",
  logLevel: "warn",
  build: { outDir: fixtureOut, emptyOutDir: true },
});

for (const name of readdirSync(here).filter((n) => n.endsWith(".page.mjs")).sort()) {
  setCurrentFile(name);
  await import(pathToFileURL(join(here, name)).href);
}
const tests = registeredTests().filter((t) => !filter || `${t.file} ${t.name}`.includes(filter));

const server = await startPageServer([
  { prefix: "/fixture/", root: fixtureOut },
  { prefix: "/", root: dist },
]);
const browser = await launchChromium();

rmSync(join(resultsDir, "failures"), { recursive: true, force: true });
const results = [];
const queue = [...tests];
const guardMs = 180_000; // a hung test fails instead of stalling the run (far above a busy run)
async function worker() {
  for (let entry = queue.shift(); entry; entry = queue.shift()) {
    let timer;
    const hang = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no result after ${guardMs / 1000} s`)), guardMs);
    });
    try {
      await Promise.race([runTest(entry, { browser, server }), hang]);
      results.push({ entry, ok: true });
      console.log(`ok - ${entry.file}: ${entry.name}`);
    } catch (e) {
      results.push({ entry, ok: false, error: e });
      console.log(`not ok - ${entry.file}: ${entry.name}\n${String(e?.stack ?? e).replace(/^/gm, "    ")}`);
    } finally {
      clearTimeout(timer);
    }
  }
}
await Promise.all(Array.from({ length: Math.max(1, concurrency) }, worker));
await browser.close();
await server.close();

const failed = results.filter((r) => !r.ok).length;
console.log(`page tests: ${results.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 && results.length > 0 ? 0 : 1);
