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
