// The user's custom dictionary: terms the transcription should spell the user's way.

import { storageKeys } from "../settings/storageKeys";
import type { StorageLike } from "../runtime/storage";

export const MAX_TERM_LENGTH = 80;
export const MAX_TERMS = 100;
export const DICTIONARY_FILE_NAME = "murvo-dictionary.txt";
export const dictionaryCategories = ["Technical", "Medical", "Personal", "Other"] as const;
export type DictionaryCategory = (typeof dictionaryCategories)[number];
export type DictionaryCategories = Record<string, DictionaryCategory>;

function readJson(storage: StorageLike | null, key: string): unknown {
  if (!storage) return undefined;
  try {
    const raw = storage.getItem(key);
    return raw === null ? undefined : JSON.parse(raw);
  } catch {
    return undefined;
  }
}

function writeJson(storage: StorageLike | null, key: string, value: unknown) {
  if (!storage) return;
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // storage full or blocked: the list stays in memory for this session
  }
}

export function loadDictionary(storage: StorageLike | null): string[] {
  const value = readJson(storage, storageKeys.customDictionary);
  if (!Array.isArray(value)) return [];
  return value
    .filter((entry): entry is string => typeof entry === "string")
    .map((entry) => entry.trim())
    .filter((entry) => entry.length > 0 && entry.length <= MAX_TERM_LENGTH)
    .slice(0, MAX_TERMS);
}

export function normalizeDictionary(list: readonly unknown[]): string[] {
  const taken = new Set<string>();
  const out: string[] = [];
  for (const entry of list) {
    if (out.length >= MAX_TERMS) break;
    if (typeof entry !== "string") continue;
    const term = entry.trim();
    if (term.length === 0 || term.length > MAX_TERM_LENGTH) continue;
    const key = term.toLocaleLowerCase();
    if (taken.has(key)) continue;
    taken.add(key);
    out.push(term);
  }
  return out;
}

export function saveDictionary(storage: StorageLike | null, list: readonly unknown[]): string[] {
  const terms = normalizeDictionary(list);
  writeJson(storage, storageKeys.customDictionary, terms);
  return terms;
}

export function loadDictionaryCategories(storage: StorageLike | null): DictionaryCategories {
  const value = readJson(storage, storageKeys.dictionaryCategories);
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  const out: DictionaryCategories = {};
  for (const [term, category] of Object.entries(value)) {
    if ((dictionaryCategories as readonly unknown[]).includes(category)) out[term] = category as DictionaryCategory;
  }
  return out;
}

export function saveDictionaryCategories(storage: StorageLike | null, categories: DictionaryCategories) {
  writeJson(storage, storageKeys.dictionaryCategories, categories);
}

/** The export file's text: one term per line. */
export function dictionaryExportText(terms: readonly string[]): string {
  return terms.join("\n");
}

/** Lines of an imported text file, Windows or Unix line ends, blanks dropped. */
export function parseDictionaryImport(text: string): string[] {
  return text
    .split(/[\r\n]+/)
    .map((line) => line.trim())
    .filter((line) => line.length > 0);
}

export function mergeImportedTerms(existing: readonly string[], fileText: string): string[] {
  return normalizeDictionary([...existing, ...parseDictionaryImport(fileText)]);
}

export interface DownloadPlatform {
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  document: Document;
}

/** Offers the terms as "murvo-dictionary.txt" for download. */
export function downloadDictionary(terms: readonly string[], platform?: DownloadPlatform) {
  const p: DownloadPlatform = platform ?? {
    createObjectURL: (blob) => URL.createObjectURL(blob),
    revokeObjectURL: (url) => URL.revokeObjectURL(url),
    document,
  };
  const url = p.createObjectURL(new Blob([dictionaryExportText(terms)], { type: "text/plain" }));
  const link = p.document.createElement("a");
  link.href = url;
  link.download = DICTIONARY_FILE_NAME;
  link.style.display = "none";
  p.document.body.appendChild(link);
  link.click();
  link.remove();
  p.revokeObjectURL(url);
}
