import assert from "node:assert/strict";
import { test } from "./lib/harness.mjs";

const documentDirection = (page) => page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]);

test("Hebrew turns the document right to left, and English turns it back", async ({ open }) => {
  const { page } = await open("/fixture/?case=locale");
  await page.waitForSelector(".fx-text");
  assert.deepEqual(await documentDirection(page), ["en", "ltr"]);
  await page.click('[data-locale="he"]');
  await page.waitForFunction(() => document.documentElement.dir === "rtl");
  assert.deepEqual(await documentDirection(page), ["he", "rtl"]);
  assert.equal(await page.textContent("p.fx-text"), "היום");
  // the text starts at the right edge
  const box = await page.locator("h1.fx-text").evaluate((el) => getComputedStyle(el).direction);
  assert.equal(box, "rtl");
  await page.click('[data-locale="en"]');
  await page.waitForFunction(() => document.documentElement.dir === "ltr");
  assert.deepEqual(await documentDirection(page), ["en", "ltr"]);
  assert.equal(await page.textContent("p.fx-text"), "Today");
});

test("a script's font file is fetched only when text of that script is shown", async ({ open }) => {
  const { page } = await open("/fixture/?case=locale");
  await page.waitForSelector(".fx-text");
  // every font fetch of the page so far, by family and script
  const fetched = () =>
    page.evaluate(async () => {
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      await document.fonts.ready;
      return performance
        .getEntriesByType("resource")
        .map((e) => e.name.split("/").pop())
        .filter((n) => n.endsWith(".woff2"))
        .map((n) => n.replace(/-[\w-]{8}\.woff2$/, ""));
    });
  const english = await fetched();
  assert.ok(english.includes("schibsted-grotesk-latin"), english.join());
  assert.deepEqual(english.filter((f) => /heebo|noto/.test(f)), []);

  await Promise.all([page.waitForRequest(/heebo-hebrew-[\w-]{8}\.woff2$/), page.click('[data-locale="he"]')]);
  const hebrew = await fetched();
  assert.deepEqual(hebrew.filter((f) => /heebo|noto/.test(f)), ["heebo-hebrew"], `Hebrew text fetched ${hebrew.join()}`);
  assert.equal(await page.evaluate(() => document.fonts.check('16px "Heebo"', "היום")), true);

  await Promise.all([page.waitForRequest(/noto-sans-cyrillic-[\w-]{8}\.woff2$/), page.click('[data-locale="ru"]')]);
  const russian = await fetched();
  assert.deepEqual(russian.filter((f) => /noto/.test(f)), ["noto-sans-cyrillic"], "plain Russian needs no Cyrillic Extended");
});

test("a light system scheme changes the accent; the overlays stay white-based", async ({ open }) => {
  const read = (page) =>
    page.evaluate(() => {
      // colours as the engine resolves them, whatever notation the minified sheet uses
      const probe = document.createElement("span");
      document.body.append(probe);
      const resolve = (name) => {
        probe.style.color = `var(${name})`;
        return getComputedStyle(probe).color;
      };
      const out = [resolve("--accent"), resolve("--overlay-alpha-border"), resolve("--surface-base")];
      probe.remove();
      return out;
    });
  const dark = await open("/", { colorScheme: "dark" });
  assert.deepEqual(await read(dark.page), ["rgb(125, 211, 252)", "rgba(255, 255, 255, 0.08)", "rgb(15, 18, 20)"]);
  const light = await open("/", { colorScheme: "light" });
  assert.deepEqual(await read(light.page), ["rgb(14, 116, 144)", "rgba(255, 255, 255, 0.08)", "rgb(242, 244, 246)"]);
  const tokens = await light.page.evaluate(() => {
    const names = new Set();
    for (const sheet of document.styleSheets)
      for (const rule of sheet.cssRules)
        if (rule.selectorText === ":root") for (const p of rule.style) if (p.startsWith("--") && !p.startsWith("--lightningcss-")) names.add(p);
    return names.size;
  });
  assert.equal(tokens, 96);
});
