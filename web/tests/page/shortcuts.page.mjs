import assert from "node:assert/strict";
import { test } from "./lib/harness.mjs";

const focusInDialog = (page) =>
  page.evaluate(() => {
    const d = document.querySelector("dialog.shortcuts-modal");
    return d.contains(document.activeElement) ? "inside" : document.activeElement?.id || document.activeElement?.tagName;
  });

test("the shortcuts dialog opens modally, keeps the focus, and gives it back on Escape", async ({ open }) => {
  const { page } = await open("/fixture/?case=shortcuts&hotkey=CommandOrControl%2BShift%2BSpace");
  await page.focus("#open");
  await page.keyboard.press("Enter");
  await page.waitForSelector("dialog.shortcuts-modal[open]");
  assert.equal(await page.evaluate(() => document.querySelector("dialog").matches(":modal")), true);
  assert.equal(await focusInDialog(page), "inside");
  const caps = await page.locator(".shortcut-row").first().locator("kbd").allTextContents();
  assert.deepEqual(caps, ["Ctrl+Shift+Space"]);

  for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
    await page.keyboard.press(key);
    assert.equal(await focusInDialog(page), "inside", `after ${key}`);
  }
  // outside the dialog nothing takes a click while it is open
  assert.equal(
    await page.evaluate(() => {
      const r = document.getElementById("after").getBoundingClientRect();
      return document.elementFromPoint(r.x + 2, r.y + 2)?.id ?? null;
    }) === "after",
    false,
  );

  await page.keyboard.press("Escape");
  await page.waitForSelector("dialog.shortcuts-modal:not([open])", { state: "attached" });
  assert.equal(await page.evaluate(() => document.activeElement?.id), "open");
});

test("a click on the backdrop or the close button closes it", async ({ open }) => {
  const { page } = await open("/fixture/?case=shortcuts");
  for (const how of ["backdrop", "close"]) {
    await page.click("#open");
    await page.waitForSelector("dialog.shortcuts-modal[open]");
    if (how === "backdrop") await page.mouse.click(3, 3);
    else await page.getByRole("button", { name: "Close" }).click();
    await page.waitForSelector("dialog.shortcuts-modal:not([open])", { state: "attached" });
    assert.equal(await page.evaluate(() => document.activeElement?.id), "open", how);
  }
  // a click inside the dialog's surface keeps it open
  await page.click("#open");
  await page.click(".shortcuts-modal__title");
  assert.equal(await page.locator("dialog.shortcuts-modal[open]").count(), 1);
});
