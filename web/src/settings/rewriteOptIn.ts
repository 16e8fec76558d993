// The user's opt-in to the selected-text rewrite tools.
import { isPlainObject } from "../runtime/isPlainObject";
import { localStore } from "../runtime/runtime";
import type { StorageLike } from "../runtime/storage";
import { storageKeys } from "./storageKeys";

export interface RewriteOptIn {
  enabled: boolean;
  acceptedAt: string | null;
}

export const defaultRewriteOptIn: Readonly<RewriteOptIn> = Object.freeze({ enabled: false, acceptedAt: null });

function normalise(value: unknown): RewriteOptIn {
  if (!isPlainObject(value)) return { ...defaultRewriteOptIn };
  const acceptedAt = typeof value.acceptedAt === "string" && value.acceptedAt.trim() !== "" ? value.acceptedAt : null;
  return { enabled: value.enabled === true, acceptedAt };
}

export function readRewriteOptIn(storage: StorageLike | null = localStore()): RewriteOptIn {
  try {
    if (!storage) return { ...defaultRewriteOptIn };
    const text = storage.getItem(storageKeys.rewriteOptIn);
    if (!text) return { ...defaultRewriteOptIn };
    return normalise(JSON.parse(text));
  } catch {
    return { ...defaultRewriteOptIn };
  }
}

/** Writes the normalised record; unlike the other stores a storage failure reaches the caller. */
export function writeRewriteOptIn(record: RewriteOptIn, storage: StorageLike | null = localStore()): RewriteOptIn {
  if (!storage) return record;
  const normalised = normalise(record);
  storage.setItem(storageKeys.rewriteOptIn, JSON.stringify(normalised));
  return normalised;
}

export function acceptRewriteOptIn(storage: StorageLike | null = localStore(), now: () => Date = () => new Date()): RewriteOptIn {
  return writeRewriteOptIn({ enabled: true, acceptedAt: now().toISOString() }, storage);
}

export function withdrawRewriteOptIn(storage: StorageLike | null = localStore()): RewriteOptIn {
  return writeRewriteOptIn({ ...defaultRewriteOptIn }, storage);
}
