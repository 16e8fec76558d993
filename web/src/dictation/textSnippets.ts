// Trigger phrases that expand into longer text after transcription.

import { storageKeys } from "../settings/storageKeys";
import type { StorageLike } from "../runtime/storage";

export const MAX_TRIGGER_LENGTH = 80;
export const MAX_EXPANSION_LENGTH = 500;
export const MAX_SNIPPETS = 100;

export interface TextSnippet {
  trigger: string;
  expansion: string;
}

export function normalizeSnippets(list: readonly unknown[]): TextSnippet[] {
  const taken = new Set<string>();
  const out: TextSnippet[] = [];
  for (const entry of list) {
    if (out.length >= MAX_SNIPPETS) break;
    if (typeof entry !== "object" || entry === null || Array.isArray(entry)) continue;
    const record = entry as Record<string, unknown>;
    if (typeof record.trigger !== "string" || typeof record.expansion !== "string") continue;
    const trigger = record.trigger.trim();
    const expansion = record.expansion.trim();
    if (!trigger || !expansion || trigger.length > MAX_TRIGGER_LENGTH) continue;
    const key = trigger.toLocaleLowerCase();
    if (taken.has(key)) continue;
    taken.add(key);
    out.push({ trigger, expansion: expansion.slice(0, MAX_EXPANSION_LENGTH) });
  }
  return out;
}

export function loadSnippets(storage: StorageLike | null): TextSnippet[] {
  if (!storage) return [];
  try {
    const raw = storage.getItem(storageKeys.textSnippets);
    if (raw === null) return [];
    const value: unknown = JSON.parse(raw);
    return Array.isArray(value) ? normalizeSnippets(value) : [];
  } catch {
    return [];
  }
}

export function saveSnippets(storage: StorageLike | null, list: readonly unknown[]): TextSnippet[] {
  const snippets = normalizeSnippets(list);
  if (storage) {
    try {
      storage.setItem(storageKeys.textSnippets, JSON.stringify(snippets));
    } catch {
      // storage full or blocked: kept in memory
    }
  }
  return snippets;
}

const wordChar = /^[\p{L}\p{N}]$/u;
const isWord = (ch: string | undefined) => ch !== undefined && wordChar.test(ch);
const isBlank = (ch: string | undefined) => ch === " " || ch === "\t";
const lower = (ch: string) => ch.toLocaleLowerCase();

/** Length of the match of `trigger` at `text[pos]` (in units of `text`), or -1. */
function matchAt(text: string, pos: number, trigger: readonly string[]): number {
  let i = pos;
  let t = 0;
  while (t < trigger.length) {
    if (isBlank(trigger[t])) {
      while (t < trigger.length && isBlank(trigger[t])) t++;
      if (!isBlank(text[i])) return -1;
      while (isBlank(text[i])) i++;
      continue;
    }
    if (i >= text.length) return -1;
    const ch = String.fromCodePoint(text.codePointAt(i)!);
    if (lower(ch) !== lower(trigger[t])) return -1;
    i += ch.length;
    t++;
  }
  return i - pos;
}

const lastCodePoint = (text: string, end: number): string | undefined => {
  if (end <= 0) return undefined;
  const cp = text.codePointAt(end - 1)!;
  if (cp >= 0xdc00 && cp <= 0xdfff && end >= 2) return String.fromCodePoint(text.codePointAt(end - 2)!);
  return String.fromCodePoint(cp);
};

function replaceTrigger(text: string, snippet: TextSnippet): string {
  const trigger = [...snippet.trigger];
  const startsWithWord = isWord(trigger[0]);
  const endsWithWord = isWord(trigger[trigger.length - 1]);
  let out = "";
  let pos = 0;
  while (pos < text.length) {
    const edgeOk = !startsWithWord || !isWord(lastCodePoint(text, pos));
    const length = edgeOk ? matchAt(text, pos, trigger) : -1;
    if (length > 0) {
      const next = text.codePointAt(pos + length);
      const after = next === undefined ? undefined : String.fromCodePoint(next);
      if (!endsWithWord || !isWord(after)) {
        out += snippet.expansion;
        pos += length;
        continue;
      }
    }
    const ch = String.fromCodePoint(text.codePointAt(pos)!);
    out += ch;
    pos += ch.length;
  }
  return out;
}

export function applySnippets(text: string, snippets: readonly unknown[]): string {
  if (!text || snippets.length === 0) return text;
  const ordered = normalizeSnippets(snippets)
    .map((snippet, index) => ({ snippet, index }))
    .sort((a, b) => b.snippet.trigger.length - a.snippet.trigger.length || a.index - b.index);
  let result = text;
  for (const { snippet } of ordered) result = replaceTrigger(result, snippet);
  return result;
}
