import { render, screen } from "@testing-library/react";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { en } from "./en";
import { formatMessage, messageTables, resolveLocale, translatorFor } from "./i18n";
import { LocaleProvider, useTranslator } from "./LocaleProvider";

const placeholders = (text: string) => [...text.matchAll(/\{[a-z]+\}/g)].map((m) => m[0]).sort();
const englishKeys = Object.keys(en).sort();

describe("message tables", () => {
  it("English has the 281 keys of the five families", () => {
    const families: Record<string, number> = {};
    for (const key of englishKeys) families[key.split(".")[0]] = (families[key.split(".")[0]] ?? 0) + 1;
    expect(families).toEqual({ error: 46, status: 31, history: 38, settings: 98, slip: 68 });
  });

  it.each(["he", "ru"] as const)("%s has the same keys, the same placeholders and no empty text", (locale) => {
    const table: Record<string, string> = messageTables[locale];
    expect(Object.keys(table).sort()).toEqual(englishKeys);
    for (const key of englishKeys) {
      const text = table[key];
      expect(text.trim(), key).not.toBe("");
      expect(placeholders(text), key).toEqual(placeholders(en[key as keyof typeof en]));
    }
  });

  it.each(["he", "ru"] as const)("%s keeps the blanks of sentence pieces and the fixed points", (locale) => {
    const table: Record<string, string> = messageTables[locale];
    for (const key of englishKeys) {
      const english: string = en[key as keyof typeof en];
      const text = table[key];
      expect(text.startsWith(" "), `${key} leading blank`).toBe(english.startsWith(" "));
      expect(text.endsWith(" "), `${key} trailing blank`).toBe(english.endsWith(" "));
      if (english.includes("Murvo")) expect(text, key).toContain("Murvo");
    }
    expect(table["settings.about.version_prefix"]).toBe("Murvo v");
    expect(table["slip.auth.email"]).toBe(en["slip.auth.email"]);
    expect(table["slip.auth.email_placeholder"]).toBe(en["slip.auth.email_placeholder"]);
    expect(table["settings.output.test_text"]).not.toBe(en["settings.output.test_text"]);
    for (const unit of ["minute_short", "hour_short", "day_short"]) {
      expect(table[`history.time.${unit}`]).not.toBe(en[`history.time.${unit}` as keyof typeof en]);
    }
  });

  it("the translated tables are written in their own script", () => {
    const hebrew = /[\u0590-\u05FF]/;
    const cyrillic = /[\u0400-\u04FF]/;
    const heTexts = Object.values(messageTables.he).filter((t) => hebrew.test(t)).length;
    const ruTexts = Object.values(messageTables.ru).filter((t) => cyrillic.test(t)).length;
    expect(heTexts).toBeGreaterThan(260);
    expect(ruTexts).toBeGreaterThan(260);
  });

  it("every message key the code uses exists in English", () => {
    const root = join(__dirname, "..");
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const p = join(dir, name);
        if (statSync(p).isDirectory()) walk(p);
        else if (/\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) && !p.includes(`${join("src", "i18n")}`)) files.push(p);
      }
    };
    walk(root);
    const used = new Set<string>();
    const keyLiteral = /["'`]((?:error|status|history|settings|slip)\.[a-z0-9_]+(?:\.[a-z0-9_]+)+)["'`]/g;
    for (const file of files) for (const m of readFileSync(file, "utf8").matchAll(keyLiteral)) used.add(m[1]);
    const missing = [...used].filter((key) => !(key in en));
    expect(missing).toEqual([]);
  });
});

describe("resolveLocale", () => {
  it.each<[string, string | undefined, string]>([
    ["auto", "he-IL", "he"],
    ["auto", "pt-BR", "en"],
    ["auto", undefined, "en"],
    ["auto", "", "en"],
    ["auto", "RU", "ru"],
    ["auto", "ru_RU", "ru"],
    ["auto", "en-GB", "en"],
    ["he", "ru-RU", "he"],
    ["ru", undefined, "ru"],
  ])("%s with system %j -> %s", (setting, system, locale) => {
    expect(resolveLocale(setting, system)).toBe(locale);
  });
});

describe("lookup", () => {
  it.each<[string, string, string | undefined, string]>([
    ["he", "history.date.today", undefined, messageTables.he["history.date.today"]],
    ["ru", "slip.action.stop", undefined, "Стоп"],
    ["fr", "slip.action.stop", undefined, "Stop"],
    ["he", "no.such.key", "caller text", "caller text"],
    ["en", "no.such.key", undefined, ""],
  ])("%s %s", (locale, key, fallback, expected) => {
    expect(translatorFor(locale)(key, fallback)).toBe(expected);
  });

  it("falls back to English for a key the locale holds empty", () => {
    const table = messageTables.ru as Record<string, string>;
    const saved = table["slip.action.copy"];
    table["slip.action.copy"] = "";
    try {
      expect(translatorFor("ru")("slip.action.copy")).toBe("Copy");
    } finally {
      table["slip.action.copy"] = saved;
    }
  });

  it("does not treat inherited object names as keys", () => {
    expect(translatorFor("en")("constructor", "fb")).toBe("fb");
  });

  it.each([
    ["{value} ago", { value: "5m" }, "5m ago"],
    ["{action} failed ({status}).", { action: "Sign-in", status: 418 }, "Sign-in failed (418)."],
    ["{value} and {value}", { value: "$&" }, "$& and $&"],
  ])("formats %j", (text, values, out) => {
    expect(formatMessage(text, values)).toBe(out);
  });
});

describe("LocaleProvider", () => {
  function Probe() {
    const t = useTranslator();
    return <p>{t("history.date.today")}</p>;
  }

  it("sets language and direction, and back", () => {
    const { rerender } = render(
      <LocaleProvider locale="he">
        <Probe />
      </LocaleProvider>,
    );
    expect(document.documentElement.dir).toBe("rtl");
    expect(document.documentElement.lang).toBe("he");
    expect(screen.getByText("היום")).toBeTruthy();
    rerender(
      <LocaleProvider locale="en">
        <Probe />
      </LocaleProvider>,
    );
    expect(document.documentElement.dir).toBe("ltr");
    expect(document.documentElement.lang).toBe("en");
    expect(screen.getByText("Today")).toBeTruthy();
  });

  it("gives English outside any provider", () => {
    render(<Probe />);
    expect(screen.getAllByText("Today").length).toBeGreaterThan(0);
  });
});
