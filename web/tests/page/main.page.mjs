// The main window as the user sees it at its start size, in English and Hebrew. The pictures go to
// web/test-results/ (not committed) so the look can be checked by eye.
import assert from "node:assert/strict";
import { test } from "./lib/harness.mjs";

const settingsKey = "murvo.desktop.settings.v1";

for (const [name, uiLanguage, dir] of [
  ["main-en", "en", "ltr"],
  ["main-he", "he", "rtl"],
]) {
  test(`main window in ${uiLanguage} at 380 x 560`, async ({ open, screenshot }) => {
    const { page } = await open("/", {
      viewport: { width: 380, height: 560 },
      storage: { [settingsKey]: JSON.stringify({ uiLanguage }) },
    });
    await page.waitForSelector("#root > *");
    await page.waitForFunction(() => !document.querySelector(".app-splash"));
    await page.evaluate(() => document.fonts.ready);
    assert.equal(await page.evaluate(() => document.documentElement.dir), dir);
    const file = await screenshot(page, name);
    assert.ok(file.endsWith(`${name}.png`));
  });
}

test("the index page holds only the root, the module script and the style sheet", async ({ open, server }) => {
  const { page } = await open("/", { bridge: false });
  const html = await (await page.request.get(server.url + "/index.html")).text();
  // the page as served, before any script runs
  const shape = await page.evaluate((text) => {
    const document = new DOMParser().parseFromString(text, "text/html");
    return {
    lang: document.documentElement.getAttribute("lang"),
    title: document.title,
    charset: document.querySelector("meta[charset]")?.getAttribute("charset"),
    viewport: document.querySelector('meta[name="viewport"]')?.getAttribute("content"),
    inlineScripts: [...document.scripts].filter((s) => !s.src).length,
    moduleScripts: [...document.scripts].filter((s) => s.type === "module" && s.src).length,
    styleElements: document.querySelectorAll("style").length,
    sheets: document.querySelectorAll('link[rel="stylesheet"]').length,
    bodyChildren: [...document.body.children].map((c) => c.id || c.tagName),
    };
  }, html);
  assert.deepEqual(shape, {
    lang: "en",
    title: "Murvo",
    charset: "UTF-8",
    viewport: "width=device-width, initial-scale=1.0",
    inlineScripts: 0,
    moduleScripts: 1,
    styleElements: 0,
    sheets: 1,
    bodyChildren: ["root"],
  });
});
