// Helpers for driving the settings rooms from inside the page; a test appends its own steps.
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
// waits for a state; the limit only keeps a hang from lasting forever
const until = async (what, fn, limit = 30000) => {
  const end = performance.now() + limit;
  for (;;) {
    const value = fn();
    if (value) return value;
    if (performance.now() > end) throw new Error(`no ${what}`);
    await pause(20);
  }
};
const text = (el) => (el ? el.textContent.replace(/\s+/g, " ").trim() : null);
const all = (selector) => [...document.querySelectorAll(selector)];
const visible = (el) => el && el.getClientRects().length > 0;
const button = (name) =>
  all("button").find((b) => visible(b) && (b.getAttribute("aria-label") === name || text(b) === name));
const labelled = (name) => {
  const label = all("label").find((l) => visible(l) && text(l) === name);
  if (label?.htmlFor) return document.getElementById(label.htmlFor);
  if (label) return label.querySelector("input, select, textarea");
  return all("[aria-label]").find((e) => visible(e) && e.getAttribute("aria-label") === name) ?? null;
};
const checkbox = (name) => {
  const label = all("label.settings-check, label.settings-radio").find((l) => visible(l) && text(l).startsWith(name));
  return label?.querySelector("input") ?? null;
};
const press = async (what, find) => (await until(what, find)).click();
const setValue = (el, value) => {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
};
const heading = () => text(document.getElementById("app-overlay-heading"));
// Undecided privacy choices bring the dialog up once in each page's life, as soon as its lazily
// loaded code has arrived: wait for it then, so it never comes up in the middle of a step.
const consentUndecided = () => {
  try {
    const record = JSON.parse(localStorage.getItem("murvo.desktop.consent.v1") ?? "null");
    return !record || record.decidedAt == null;
  } catch {
    return true;
  }
};
const dismissConsent = async () => {
  if (consentUndecided() && !window.__probeConsentDismissed) await until("privacy dialog", () => button("Close privacy choices"));
  const close = button("Close privacy choices");
  if (close) close.click();
  window.__probeConsentDismissed = true;
  await until("closed privacy dialog", () => !button("Close privacy choices"));
};
const openHome = async () => {
  await until("page", () => document.readyState === "complete" && button("Settings"));
  await dismissConsent();
  if (heading() !== "Settings") {
    if (heading() === null) button("Settings").click();
    else button("Back").click();
  }
  await until("settings home", () => heading() === "Settings" && all(".settings-home__row").length > 0);
};
const openRoom = async (title, section) => {
  await openHome();
  await press(`room row ${title}`, () => all(".settings-home__row").find((b) => visible(b) && text(b.querySelector(".settings-home__title")) === title));
  await until(`room ${title}`, () => heading() === title && document.querySelector(`[data-section="${section}"]`));
};
const keyDown = (el, code, mods = {}) =>
  el.dispatchEvent(new KeyboardEvent("keydown", { code, key: code.replace(/^Key/, ""), bubbles: true, cancelable: true, ...mods }));
const stored = () => JSON.parse(localStorage.getItem("murvo.desktop.settings.v1") ?? "null");
