// Maps the backend's detected language (or the transcript's script) to a supported code.

export const streamingSupportedLanguages = ["auto", "en", "he", "ru", "es", "fr", "de", "pt", "zh", "ja"] as const;

const names: Record<string, string> = {
  english: "en",
  hebrew: "he",
  russian: "ru",
  spanish: "es",
  french: "fr",
  german: "de",
  portuguese: "pt",
};

export function detectedLanguage(
  detected: string | null | undefined,
  transcript: string,
  supported: readonly string[] = streamingSupportedLanguages,
): string | null {
  const raw = (detected ?? "").trim().toLowerCase();
  const code = names[raw] ?? raw;
  if (code !== "" && code !== "auto") return supported.includes(code) ? code : null;

  if (transcript.trim() === "") return null;
  let hebrew = 0;
  let cyrillic = 0;
  let latin = 0;
  for (let i = 0; i < transcript.length; i++) {
    const u = transcript.charCodeAt(i);
    if (u >= 0x0590 && u <= 0x05ff) hebrew++;
    else if (u >= 0x0400 && u <= 0x04ff) cyrillic++;
    else if ((u >= 0x41 && u <= 0x5a) || (u >= 0x61 && u <= 0x7a) || (u >= 0xc0 && u <= 0x24f)) latin++;
  }
  if (hebrew + cyrillic + latin === 0) return null;
  const guess = hebrew >= cyrillic && hebrew >= latin ? "he" : cyrillic >= latin ? "ru" : "en";
  return supported.includes(guess) ? guess : null;
}
