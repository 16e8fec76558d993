// The privacy receipts' figures and the copyable privacy report.

export const HISTORY_RETENTION_DAYS = 14;
export const RECEIPT_LIMIT = 10;

export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

export function languageTag(language: string | null | undefined): string {
  if (!language || language === "auto") return "auto";
  return language.toUpperCase();
}

export function retentionTag(storeHistory: boolean): string {
  return storeHistory ? `Saved in History · deletes after ${HISTORY_RETENTION_DAYS} days` : "Deleted from servers";
}

/** Five lines: the date, the loaded count twice, no stored audio, and the server retention. */
export function privacyReport({
  itemCount,
  moreAvailable,
  storeHistory,
  today,
}: {
  itemCount: number;
  moreAvailable: boolean;
  storeHistory: boolean;
  today: Date;
}): string {
  const n = `${itemCount}${moreAvailable ? "+ (more available)" : ""}`;
  const date = today.toLocaleDateString("en-US", { year: "numeric", month: "long", day: "numeric" });
  return [
    `Murvo privacy report · ${date}`,
    `Total dictations loaded: ${n}`,
    "Audio stored: 0 bytes",
    `Dictations shown in report: ${n}`,
    storeHistory ? `Server retention: ${HISTORY_RETENTION_DAYS} days (History on)` : "Server retention: 0 seconds",
  ].join("\n");
}
