// Sizes of the prompts that travel with a transcription: the dictionary and a chunk's prior context.

export const DICTIONARY_BUDGET = 600;
export const DICTIONARY_BUDGET_DENSE = 80;
export const CONTEXT_BUDGET_DENSE_LANGUAGE = 80;
export const CONTEXT_BUDGET_AUTO = 200;
export const CONTEXT_BUDGET_OTHER = 600;
export const CHUNK_PROMPT_ALLOWANCE = 100;
export const DENSE_SHARE = 0.3;

const denseLanguages = new Set(["he", "ru", "ar", "ja", "zh", "ko"]);

const denseRanges: readonly [number, number][] = [
  [0x0400, 0x052f],
  [0x0590, 0x05ff],
  [0x0600, 0x06ff],
  [0x0750, 0x077f],
  [0x08a0, 0x08ff],
  [0x1100, 0x11ff],
  [0x3040, 0x30ff],
  [0x3400, 0x4dbf],
  [0x4e00, 0x9fff],
  [0xac00, 0xd7af],
  [0xf900, 0xfaff],
  [0xfb1d, 0xfb4f],
  [0xfb50, 0xfdff],
  [0xfe70, 0xfeff],
];

const isDenseCodePoint = (cp: number) => denseRanges.some(([lo, hi]) => cp >= lo && cp <= hi);
const letter = /\p{L}/u;

export function isDenseScript(text: string): boolean {
  let letters = 0;
  let dense = 0;
  for (const ch of text) {
    if (!letter.test(ch)) continue;
    letters++;
    if (isDenseCodePoint(ch.codePointAt(0)!)) dense++;
  }
  return letters > 0 && dense / letters >= DENSE_SHARE;
}

const isLowSurrogate = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/**
 * The last `count` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair:
 * a lone surrogate is not valid in the JSON the native side parses.
 */
export function lastChars(text: string, count: number): string {
  if (count <= 0) return "";
  if (text.length <= count) return text;
  const start = text.length - count;
  return isLowSurrogate(text.charCodeAt(start)) ? text.slice(start + 1) : text.slice(start);
}

export function dictionaryPrompt(terms: readonly string[]): string {
  if (terms.length === 0) return "";
  const budget = isDenseScript(terms.join(", ")) ? DICTIONARY_BUDGET_DENSE : DICTIONARY_BUDGET;
  let prompt = "";
  for (const term of terms) {
    const next = prompt ? `${prompt}, ${term}` : term;
    if (next.length > budget) break;
    prompt = next;
  }
  return prompt;
}

export function chunkPrompt(dictionary: string, priorContext: string, language: string): string {
  let budget = denseLanguages.has(language)
    ? CONTEXT_BUDGET_DENSE_LANGUAGE
    : language === "auto"
      ? CONTEXT_BUDGET_AUTO
      : CONTEXT_BUDGET_OTHER;
  if (language === "auto" && budget > CONTEXT_BUDGET_DENSE_LANGUAGE && isDenseScript(lastChars(priorContext, 200))) {
    budget = CONTEXT_BUDGET_DENSE_LANGUAGE;
  }
  const kept = lastChars(priorContext, budget);
  const joined = [dictionary, kept].filter((part) => part !== "").join(" ");
  return lastChars(joined, budget + CHUNK_PROMPT_ALLOWANCE);
}
