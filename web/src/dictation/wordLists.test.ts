import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/memoryStorage";
import {
  DICTIONARY_FILE_NAME,
  downloadDictionary,
  loadDictionary,
  loadDictionaryCategories,
  mergeImportedTerms,
  normalizeDictionary,
  saveDictionary,
} from "./customDictionary";
import { chunkPrompt, dictionaryPrompt, isDenseScript, lastChars } from "./promptContext";
import { applySnippets, loadSnippets, normalizeSnippets, saveSnippets } from "./textSnippets";

const terms = (n: number, prefix = "term") => Array.from({ length: n }, (_, i) => `${prefix}${i}`);

describe("custom dictionary store", () => {
  it.each([
    ["missing", undefined, []],
    ["not JSON", "{oops", []],
    ["not an array", '{"a":1}', []],
    ["mixed entries", JSON.stringify([" Kubernetes ", 3, "", "x".repeat(81), "kubernetes"]), ["Kubernetes", "kubernetes"]],
  ])("load: %s", (_name, stored, expected) => {
    const storage = new MemoryStorage(stored === undefined ? {} : { "murvo:customDictionary": stored });
    expect(loadDictionary(storage)).toEqual(expected);
  });

  it("loads a stored list of 120 as its first 100", () => {
    const storage = new MemoryStorage({ "murvo:customDictionary": JSON.stringify(terms(120)) });
    expect(loadDictionary(storage)).toEqual(terms(100));
  });

  it("keeps the first spelling of a term on save and ignores a failing storage", () => {
    const storage = new MemoryStorage();
    expect(saveDictionary(storage, ["Kubernetes", "kubernetes", " Helm "])).toEqual(["Kubernetes", "Helm"]);
    expect(storage.map.get("murvo:customDictionary")).toBe('["Kubernetes","Helm"]');
    storage.failSet = true;
    expect(saveDictionary(storage, ["a"])).toEqual(["a"]);
    expect(loadDictionary(null)).toEqual([]);
  });

  it("refuses the 101st term", () => {
    expect(normalizeDictionary([...terms(100), "extra"])).toEqual(terms(100));
  });

  it("imports a Windows text file one term per non-blank line, after the old terms", () => {
    const file = "Alpha\r\n\r\n  Beta  \r\nalpha\r\n\nGamma\r\n";
    expect(mergeImportedTerms(["Delta"], file)).toEqual(["Delta", "Alpha", "Beta", "Gamma"]);
    expect(mergeImportedTerms(terms(99), "one\ntwo")).toEqual([...terms(99), "one"]);
  });

  it("reads only known category tags", () => {
    const storage = new MemoryStorage({
      murvo_dict_categories: JSON.stringify({ helm: "Technical", x: "Bogus", y: 3 }),
    });
    expect(loadDictionaryCategories(storage)).toEqual({ helm: "Technical" });
    expect(loadDictionaryCategories(new MemoryStorage({ murvo_dict_categories: "[1]" }))).toEqual({});
  });

  it("offers the terms as murvo-dictionary.txt, one per line", async () => {
    const blobs: Blob[] = [];
    const clicked: { download: string; href: string }[] = [];
    const originalClick = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
      clicked.push({ download: this.download, href: this.href });
    };
    try {
      downloadDictionary(["Alpha", "Beta"], {
        createObjectURL: (blob) => (blobs.push(blob), "blob:test"),
        revokeObjectURL: () => {},
        document,
      });
    } finally {
      HTMLAnchorElement.prototype.click = originalClick;
    }
    expect(clicked).toEqual([{ download: DICTIONARY_FILE_NAME, href: "blob:test" }]);
    expect(await blobs[0].text()).toBe("Alpha\nBeta");
    expect(document.querySelectorAll("a")).toHaveLength(0);
  });
});

describe("dictionary prompt", () => {
  it("joins terms with ', ' and stops before the first that would pass 600", () => {
    const list = terms(100, "longterm-"); // "longterm-0".."longterm-99": 10-12 chars each
    const prompt = dictionaryPrompt(list);
    expect(prompt.length).toBeLessThanOrEqual(600);
    expect(prompt.startsWith("longterm-0, longterm-1, ")).toBe(true);
    const taken = prompt.split(", ").length;
    expect((prompt + ", " + list[taken]).length).toBeGreaterThan(600);
  });

  it("cuts a dictionary of Hebrew names to 80 characters", () => {
    const names = ["אברהם", "יצחק", "יעקב", "שרה", "רבקה", "רחל", "לאה", "משה", "אהרון", "מרים", "דוד", "שלמה", "יוסף", "בנימין"];
    const prompt = dictionaryPrompt(names);
    expect(prompt.length).toBeLessThanOrEqual(80);
    expect(prompt.length).toBeGreaterThan(70);
    expect(names.join(", ").startsWith(prompt)).toBe(true);
  });

  it("is empty without terms and skips nothing in the middle", () => {
    expect(dictionaryPrompt([])).toBe("");
    expect(dictionaryPrompt(["x".repeat(601), "short"])).toBe("");
  });

  it.each([
    ["Hello", false],
    ["Привет мир", true],
    ["abcdefg ру", false],
    ["abcdefg рус", true],
    ["12345 !!!", false],
    ["東京 tokyo", false],
    ["東京都 tokyo", true],
  ])("dense script %j: %s", (text, dense) => {
    expect(isDenseScript(text)).toBe(dense);
  });
});

describe("chunk prompt", () => {
  const russian = "абвгдежзий".repeat(50);
  it.each([
    ["auto with a 500-char Russian context keeps its last 80", "", russian, "auto", russian.slice(-80)],
    ["auto with Latin context keeps 200", "", "x".repeat(300), "auto", "x".repeat(200)],
    ["he keeps 80", "", "y".repeat(300), "he", "y".repeat(80)],
    ["en keeps 600", "", "z".repeat(700), "en", "z".repeat(600)],
    ["dictionary and context join with a blank", "Helm, Argo", "we deploy", "en", "Helm, Argo we deploy"],
    ["a long dictionary loses its beginning first", "d".repeat(150), "c".repeat(80), "ja", ("d".repeat(150) + " " + "c".repeat(80)).slice(-180)],
    ["nothing gives nothing", "", "", "auto", ""],
  ])("%s", (_name, dictionary, context, language, expected) => {
    expect(chunkPrompt(dictionary, context, language)).toBe(expected);
  });

  it("never starts with half of a surrogate pair", () => {
    const context = "a" + "😀".repeat(100); // 201 units
    const prompt = chunkPrompt("", context, "en");
    expect(prompt).toBe("a" + "😀".repeat(100));
    const cut = chunkPrompt("", "😀".repeat(100), "auto"); // 200 units: fits exactly
    expect(cut.length).toBe(200);
    expect(lastChars("😀😀", 3)).toBe("😀");
    expect(lastChars("x😀😀", 3)).toBe("😀");
    const odd = lastChars("😀".repeat(50), 81);
    expect(odd).toBe("😀".repeat(40));
  });
});

describe("text snippets store", () => {
  it("normalises: records only, trimmed, unique triggers in any case, expansion cut to 500, at most 100", () => {
    const list = [
      { trigger: " my email ", expansion: " me@example.com " },
      { trigger: "MY EMAIL", expansion: "other" },
      "nope",
      { trigger: "", expansion: "x" },
      { trigger: "sig", expansion: "  " },
      { trigger: "x".repeat(81), expansion: "x" },
      { trigger: "long", expansion: "e".repeat(600) },
    ];
    expect(normalizeSnippets(list)).toEqual([
      { trigger: "my email", expansion: "me@example.com" },
      { trigger: "long", expansion: "e".repeat(500) },
    ]);
    const many = Array.from({ length: 120 }, (_, i) => ({ trigger: `t${i}`, expansion: "e" }));
    expect(normalizeSnippets(many)).toHaveLength(100);
  });

  it("loads defensively and saves the normalised list", () => {
    expect(loadSnippets(new MemoryStorage({ "murvo:textSnippets": "nope" }))).toEqual([]);
    expect(loadSnippets(new MemoryStorage({ "murvo:textSnippets": "{}" }))).toEqual([]);
    const storage = new MemoryStorage();
    saveSnippets(storage, [{ trigger: " a ", expansion: "b" }, { trigger: "A", expansion: "c" }]);
    expect(loadSnippets(storage)).toEqual([{ trigger: "a", expansion: "b" }]);
  });
});

describe("applySnippets", () => {
  const mail = { trigger: "email", expansion: "EMAIL@x" };
  const myMail = { trigger: "my email", expansion: "me@example.com" };
  it.each([
    ["longer trigger first", "send my email", [mail, myMail], "send me@example.com"],
    ["several blanks match", "Sign   off now", [{ trigger: "sign off", expansion: "Best, Ann" }], "Best, Ann now"],
    ["a tab matches", "sign\toff", [{ trigger: "sign off", expansion: "B" }], "B"],
    ["a line break does not", "sign\noff", [{ trigger: "sign off", expansion: "B" }], "sign\noff"],
    ["joined words do not", "signoff", [{ trigger: "sign off", expansion: "B" }], "signoff"],
    ["not inside emails", "emails", [mail], "emails"],
    ["not inside gmail", "gmail", [mail], "gmail"],
    ["any case", "EMAIL me", [mail], "EMAIL@x me"],
    ["punctuation end lets a letter follow", "addr:home", [{ trigger: "addr:", expansion: "1 Main St" }], "1 Main Sthome"],
    ["after punctuation", "(email)", [mail], "(EMAIL@x)"],
    ["every occurrence", "email, email", [mail], "EMAIL@x, EMAIL@x"],
    ["Hebrew letters are word characters", "שלוםemail", [mail], "שלוםemail"],
    ["empty text", "", [mail], ""],
    ["no snippets", "email", [], "email"],
  ])("%s", (_name, text, snippets, expected) => {
    expect(applySnippets(text, snippets)).toBe(expected);
  });

  it("each snippet works on the previous one's output", () => {
    expect(
      applySnippets("sign off", [
        { trigger: "sign off", expansion: "thanks team" },
        { trigger: "team", expansion: "all" },
      ]),
    ).toBe("thanks all");
  });
});
