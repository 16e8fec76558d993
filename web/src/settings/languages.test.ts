import { describe, expect, it } from "vitest";
import {
  inputLanguageCodes,
  languageCodeForName,
  languageEnglishNames,
  languageNameForCode,
  languageOwnNames,
  modeLabel,
  spokenLanguagePickerOrder,
  targetLanguageCodes,
} from "./languages";

describe("language lists", () => {
  it("offers every input language but Portuguese in the pickers", () => {
    expect(inputLanguageCodes).toEqual(["auto", "en", "he", "ru", "es", "fr", "de", "pt", "zh", "ja"]);
    expect(inputLanguageCodes.filter((c) => !spokenLanguagePickerOrder.includes(c))).toEqual(["pt"]);
    for (const code of inputLanguageCodes) {
      expect(languageEnglishNames[code]).toBeTruthy();
      expect(languageOwnNames[code]).toBeTruthy();
    }
  });

  it.each([
    ["he", "Hebrew"],
    ["ja", "Japanese"],
    ["pt", "pt"],
    ["xx", "xx"],
  ])("name of %s is %s", (code, name) => {
    expect(languageNameForCode(code)).toBe(name);
  });

  it("turns every target language's name back into its code and passes others through", () => {
    for (const code of targetLanguageCodes) expect(languageCodeForName(languageNameForCode(code))).toBe(code);
    expect(languageCodeForName("Klingon")).toBe("Klingon");
    expect(languageCodeForName("hebrew")).toBe("hebrew");
  });

  it.each([
    ["transcribe_only", "Exact"],
    ["clean", "Clean"],
    ["translate", "Translate"],
    ["", "—"],
    [undefined, "—"],
    ["Clean", "—"],
  ])("mode label of %j is %s", (mode, label) => {
    expect(modeLabel(mode)).toBe(label);
  });
});
