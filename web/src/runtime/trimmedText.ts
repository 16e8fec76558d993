/** A text with something in it, trimmed; null for a blank text or anything else. */
export const trimmedText = (value: unknown): string | null => (typeof value === "string" && value.trim() !== "" ? value.trim() : null);
