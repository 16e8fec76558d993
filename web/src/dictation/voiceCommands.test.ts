import { describe, expect, it } from "vitest";
import { applyVoiceCommands, detectLanguageSwitch, languageSwitches, voiceCommands } from "./voiceCommands";

describe("voice command tables", () => {
  it("hold 62 command rows and 44 switch rows", () => {
    expect(voiceCommands).toHaveLength(62);
    expect(languageSwitches).toHaveLength(44);
    expect(voiceCommands.filter((r) => r.replacement !== undefined)).toHaveLength(8);
  });
});

describe("applyVoiceCommands", () => {
  it.each([
    ["hello comma how are you question mark new line thanks period", "hello, how are you?\nthanks."],
    ["Send the report today. Actually Friday scratch that Monday", "Send the report today. Monday"],
    ["this goes away scratch that", ""],
    ["keep this. drop this scratch that, and this too scratch that. end", "keep this. end"],
    ["groceries bullet milk bullet eggs", "groceries\n- milk\n- eggs"],
    ["tasks bullet point call mom", "tasks\n- call mom"],
    ["first new-line second", "first\nsecond"],
    ["un Nouvelle ligne deux", "un\ndeux"],
    ["the period of time", "the. of time"],
    ["two commas here", "two commas here"],
    ["done full stop", "done."],
    ["intro new paragraph body", "intro\n\nbody"],
    ["c'est vrai point d'interrogation", "c'est vrai?"],
    ["c'est vrai point d’interrogation", "c'est vrai?"],
    ["你好问号", "你好？"],
    ["はい読点いいえコンマ終わり句点", "はい、いいえ、終わり。"],
    ["שלום פסיק עולם נקודה", "שלום, עולם."],
    ["привет запятая мир точка", "привет, мир."],
    ["hola coma mundo punto", "hola, mundo."],
    ["Erste Zeile. falsch lösch das richtig", "Erste Zeile. richtig"],
    ["Hallo Komma Welt Fragezeichen", "Hallo, Welt?"],
    ["a   lot of    blanks , here", "a lot of blanks, here"],
    ["end bullet", "end\n-"],
    ["text new line new line", "text"],
    ["", ""],
    ["bulleted commando", "bulleted commando"],
  ])("%j -> %j", (input, output) => {
    expect(applyVoiceCommands(input)).toBe(output);
  });
});

describe("detectLanguageSwitch", () => {
  it.each([
    ["switch to Russian then switch to English", "en", "then"],
    ["switch language to german", "de", ""],
    ["switch-to-hebrew please", "he", "please"],
    ["Hello switch to french, how are you", "fr", "Hello how are you"],
    ["עבור לעברית", "he", ""],
    ["עבור אנגלית שלום", "en", "שלום"],
    ["passe en anglais", "en", ""],
    ["переключись на русский привет", "ru", "привет"],
    ["cambia a alemán ya", "de", "ya"],
    ["wechsle zu Französisch jetzt", "fr", "jetzt"],
    ["你好切换到日语", "ja", "你好"],
    ["英語に切り替えてください", "en", "ください"],
    ["nothing to see here", null, "nothing to see here"],
    ["switcher to english", null, "switcher to english"],
    ["word  switch to spanish .\nnext", "es", "word.\nnext"],
  ])("%j -> %s / %j", (input, language, text) => {
    expect(detectLanguageSwitch(input)).toEqual({ language, text });
  });
});
