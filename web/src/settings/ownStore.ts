import type { StorageLike } from "./storage";

/** The accessor of the rewrite opt-in and app-aware stores: null also when the object is missing. */
export function ownLocalStore(): StorageLike | null {
  try {
    if (typeof window === "undefined") return null;
    const storage = window.localStorage;
    return storage ?? null;
  } catch {
    return null;
  }
}

export const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
