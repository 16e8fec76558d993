// Spoken editing commands and the spoken language switch, applied to a finished transcript.

export type VoiceCommandAction =
  | "scratch-that"
  | "new-paragraph"
  | "newline"
  | "question-mark"
  | "comma"
  | "period"
  | "bullet";

export interface VoiceCommandRow {
  action: VoiceCommandAction;
  pattern: RegExp;
  replacement?: string;
}

export interface LanguageSwitchRow {
  language: string;
  pattern: RegExp;
}

type Shape = "E" | "W" | "C";

// After a scratch or switch command, one optional punctuation mark and the blanks after it go too.
const TRAILING_PUNCTUATION = "(?:[,.;:]\\s*)?";

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * One spoken phrase as a pattern body: words are separated by blanks in the table text;
 * alternatives (longest first, so "bullet point" is not cut to "bullet") by "|".
 */
function body(shape: Shape, alternatives: string[]): string {
  const separator = shape === "E" ? "[\\s-]+" : shape === "W" ? "\\s+" : "";
  const sorted = [...alternatives].sort((a, b) => b.length - a.length);
  const parts = sorted.map((words) =>
    words
      .split(" ")
      .map((word) => escapeRegExp(word).replace(/'/g, "['’]"))
      .join(separator),
  );
  return parts.length === 1 ? parts[0] : `(?:${parts.join("|")})`;
}

function edged(shape: Shape, inner: string, consumePunctuation: boolean): RegExp {
  const tail = consumePunctuation && shape !== "C" ? TRAILING_PUNCTUATION : "";
  if (shape === "E") return new RegExp(`\\b${inner}\\b${tail}`, "gi");
  if (shape === "W") return new RegExp(`(?<![\\p{L}\\p{N}])${inner}(?![\\p{L}\\p{N}])${tail}`, "giu");
  return new RegExp(inner, "giu");
}

type CommandSpec = [VoiceCommandAction, string[], string?];

function commandRows(shape: Shape, specs: CommandSpec[]): VoiceCommandRow[] {
  return specs.map(([action, words, replacement]) => {
    const row: VoiceCommandRow = {
      action,
      pattern: edged(shape, body(shape, words), action === "scratch-that"),
    };
    if (replacement !== undefined) row.replacement = replacement;
    return row;
  });
}

export const voiceCommands: readonly VoiceCommandRow[] = [
  ...commandRows("E", [
    ["scratch-that", ["scratch that"]],
    ["new-paragraph", ["new paragraph"]],
    ["newline", ["new line"]],
    ["question-mark", ["question mark"]],
    ["comma", ["comma"]],
    ["period", ["period", "full stop"]],
    ["bullet", ["bullet", "bullet point"]],
  ]),
  ...commandRows("W", [
    ["scratch-that", ["מחק זה"]],
    ["new-paragraph", ["פסקה חדשה"]],
    ["newline", ["שורה חדשה"]],
    ["question-mark", ["סימן שאלה"]],
    ["comma", ["פסיק"]],
    ["period", ["נקודה"]],
    ["bullet", ["תבליט"]],
  ]),
  ...commandRows("W", [
    ["scratch-that", ["забудь это"]],
    ["new-paragraph", ["новый абзац"]],
    ["newline", ["новая строка"]],
    ["question-mark", ["вопросительный знак"]],
    ["comma", ["запятая"]],
    ["period", ["точка"]],
    ["bullet", ["маркер"]],
  ]),
  ...commandRows("W", [
    ["scratch-that", ["oublie ça"]],
    ["new-paragraph", ["nouveau paragraphe"]],
    ["newline", ["nouvelle ligne"]],
    ["question-mark", ["point d'interrogation"]],
    ["comma", ["virgule"]],
    ["period", ["point"]],
    ["bullet", ["puce"]],
  ]),
  ...commandRows("W", [
    ["scratch-that", ["borra eso"]],
    ["scratch-that", ["elimina eso"]],
    ["scratch-that", ["borra lo último"]],
    ["new-paragraph", ["nuevo párrafo"]],
    ["newline", ["nueva línea"]],
    ["question-mark", ["signo de interrogación"]],
    ["comma", ["coma"]],
    ["period", ["punto"]],
    ["bullet", ["viñeta"]],
  ]),
  ...commandRows("W", [
    ["scratch-that", ["vergiss das"]],
    ["scratch-that", ["streich das"]],
    ["scratch-that", ["lösch das"]],
    ["new-paragraph", ["neuer absatz"]],
    ["newline", ["neue zeile"]],
    ["question-mark", ["fragezeichen"]],
    ["comma", ["komma"]],
    ["period", ["punkt"]],
    ["bullet", ["aufzählung"]],
  ]),
  ...commandRows("C", [
    ["scratch-that", ["删掉这个"]],
    ["new-paragraph", ["新段落"]],
    ["newline", ["换行"]],
    ["question-mark", ["问号"], "？"],
    ["comma", ["逗号"], "，"],
    ["period", ["句号"], "。"],
    ["bullet", ["项目符号"]],
  ]),
  ...commandRows("C", [
    ["scratch-that", ["これを消して"]],
    ["new-paragraph", ["新段落"]],
    ["newline", ["改行"]],
    ["question-mark", ["疑問符"], "？"],
    ["comma", ["コンマ"], "、"],
    ["comma", ["読点"], "、"],
    ["period", ["ピリオド"], "。"],
    ["period", ["句点"], "。"],
    ["bullet", ["箇条書き"]],
  ]),
];

const defaultReplacement: Record<Exclude<VoiceCommandAction, "scratch-that">, string> = {
  "new-paragraph": "\n\n",
  newline: "\n",
  bullet: "\n- ",
  "question-mark": "?",
  period: ".",
  comma: ",",
};

function switchRows(shape: Shape, prefix: string, names: [string, string][]): LanguageSwitchRow[] {
  return names.map(([name, language]) => ({
    language,
    pattern: edged(shape, prefix + body(shape, [name]), true),
  }));
}

const englishPrefix = "switch[\\s-]+(?:language[\\s-]+)?to[\\s-]+";

export const languageSwitches: readonly LanguageSwitchRow[] = [
  ...switchRows("E", englishPrefix, [
    ["english", "en"],
    ["hebrew", "he"],
    ["russian", "ru"],
    ["french", "fr"],
    ["spanish", "es"],
    ["german", "de"],
    ["chinese", "zh"],
    ["japanese", "ja"],
  ]),
  ...switchRows("W", "עבור\\s+ל?", [
    ["אנגלית", "en"],
    ["עברית", "he"],
    ["רוסית", "ru"],
  ]),
  ...switchRows("W", "переключись\\s+на\\s+", [
    ["английский", "en"],
    ["иврит", "he"],
    ["русский", "ru"],
  ]),
  ...switchRows("W", "passe\\s+en\\s+", [
    ["français", "fr"],
    ["anglais", "en"],
    ["espagnol", "es"],
    ["allemand", "de"],
    ["chinois", "zh"],
    ["japonais", "ja"],
  ]),
  ...switchRows("W", "cambia\\s+a\\s+", [
    ["inglés", "en"],
    ["español", "es"],
    ["alemán", "de"],
    ["chino", "zh"],
    ["japonés", "ja"],
    ["francés", "fr"],
  ]),
  ...switchRows("W", "wechsle\\s+zu\\s+", [
    ["englisch", "en"],
    ["spanisch", "es"],
    ["deutsch", "de"],
    ["chinesisch", "zh"],
    ["japanisch", "ja"],
    ["französisch", "fr"],
  ]),
  ...switchRows("C", "", [
    ["切换到英语", "en"],
    ["切换到西班牙语", "es"],
    ["切换到德语", "de"],
    ["切换到中文", "zh"],
    ["切换到日语", "ja"],
    ["切换到法语", "fr"],
  ]),
  ...switchRows("C", "", [
    ["英語に切り替えて", "en"],
    ["スペイン語に切り替えて", "es"],
    ["ドイツ語に切り替えて", "de"],
    ["中国語に切り替えて", "zh"],
    ["日本語に切り替えて", "ja"],
    ["フランス語に切り替えて", "fr"],
  ]),
];

const SENTENCE_ENDS = new Set([".", "!", "?", "\n", "。", "！", "？"]);

function applyScratch(text: string): string {
  const matches: { start: number; end: number }[] = [];
  for (const row of voiceCommands) {
    if (row.action !== "scratch-that") continue;
    for (const m of text.matchAll(row.pattern)) matches.push({ start: m.index, end: m.index + m[0].length });
  }
  if (matches.length === 0) return text;
  matches.sort((a, b) => a.start - b.start);
  let out = "";
  let cursor = 0;
  for (const match of matches) {
    if (match.start >= cursor) {
      const piece = text.slice(cursor, match.start);
      let end = -1;
      for (let i = piece.length - 1; i >= 0; i--) {
        if (SENTENCE_ENDS.has(piece[i])) {
          end = i;
          break;
        }
      }
      if (end >= 0) out += piece.slice(0, end + 1) + " ";
    }
    cursor = Math.max(cursor, match.end);
  }
  return out + text.slice(cursor);
}

const tidyLine = (line: string) =>
  line
    .replace(/[ \t]+/g, " ")
    .replace(/\s+(?=[,.?])/g, "")
    .trim();

function tidyLines(text: string): string {
  const lines = text.split("\n").map((line) => {
    const bullet = /^[ \t]*-[ \t]+(.*)$/.exec(line);
    if (bullet) {
      const rest = tidyLine(bullet[1]);
      return rest ? `- ${rest}` : "-";
    }
    return tidyLine(line);
  });
  while (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  return lines.join("\n");
}

const replacementOrder: VoiceCommandAction[] = ["new-paragraph", "newline", "bullet", "question-mark", "period", "comma"];

export function applyVoiceCommands(text: string): string {
  if (!text) return text;
  let working = applyScratch(text);
  for (const action of replacementOrder) {
    for (const row of voiceCommands) {
      if (row.action !== action) continue;
      const replacement = row.replacement ?? defaultReplacement[action as keyof typeof defaultReplacement];
      working = working.replace(row.pattern, () => replacement);
    }
  }
  return tidyLines(working);
}

export interface LanguageSwitchResult {
  language: string | null;
  text: string;
}

export function detectLanguageSwitch(text: string): LanguageSwitchResult {
  let best = -1;
  let language: string | null = null;
  let working = text;
  for (const row of languageSwitches) {
    for (const m of text.matchAll(row.pattern)) {
      if (m.index >= best) {
        best = m.index;
        language = row.language;
      }
    }
    working = working.replace(row.pattern, "");
  }
  const tidied = working
    .replace(/[ \t]{2,}/g, " ")
    .replace(/\s+(?=[,.?!])/g, "")
    .replace(/[ \t]+(?=\n)/g, "")
    .trim();
  return { language, text: tidied };
}
