import assert from "node:assert/strict";
import { deferred, fail } from "./lib/bridge.mjs";
import { test } from "./lib/harness.mjs";

// What a click at the centre of the button behind the splash would hit.
const hitBehind = (page) =>
  page.evaluate(() => {
    const r = document.getElementById("behind").getBoundingClientRect();
    const el = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return el?.closest(".app-splash") ? "splash" : el?.id;
  });

test("the splash covers the window until start-up ends, then fades and goes", async ({ open }) => {
  const session = deferred();
  const { page, bridge } = await open("/fixture/?case=splash", { handlers: { murvo_secure_session_load: () => session.promise } });
  await bridge.waitForCall("murvo_secure_session_load");
  const splash = page.locator(".app-splash");
  assert.equal(await splash.isVisible(), true);
  assert.equal(await splash.getAttribute("aria-hidden"), "true");
  assert.equal(await splash.evaluate((el) => getComputedStyle(el).opacity), "1");
  assert.equal(await hitBehind(page), "splash");
  assert.equal(await page.locator(".splash-wordmark").textContent(), "Murvo");

  // the fading lasts a moment only: the page itself notes what a click hits once it begins
  await page.evaluate(() => {
    window.__hitWhileFading = new Promise((resolve) => {
      const check = () => {
        if (!document.querySelector(".app-splash--fading")) return false;
        const r = document.getElementById("behind").getBoundingClientRect();
        const el = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
        resolve(el?.closest(".app-splash") ? "splash" : el?.id);
        return true;
      };
      if (check()) return;
      const watch = new MutationObserver(() => check() && watch.disconnect());
      watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
    });
  });
  session.resolve(null);
  assert.equal(await page.evaluate(() => window.__hitWhileFading), "behind", "the fading splash takes no pointer input");
  await page.waitForSelector(".app-splash", { state: "detached" });
});

test("a failed session restore still ends start-up", async ({ open }) => {
  const { page } = await open("/fixture/?case=splash", { handlers: { murvo_secure_session_load: fail("keychain locked") } });
  await page.waitForSelector(".app-splash", { state: "detached" });
  assert.equal(await hitBehind(page), "behind");
});
