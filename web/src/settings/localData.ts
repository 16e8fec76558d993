// "Delete all local data": the desktop keys in local storage and the session in the keychain.
import { errorText } from "../runtime/errorText";
import { callNative } from "../shell/commands";
import type { Invoke } from "../shell/bridge";
import type { StorageLike } from "../runtime/storage";
import { localDataKeyPrefix } from "./storageKeys";

export interface LocalDataResetResult {
  storageKeysCleared: number;
  keychainCleared: "yes" | "no" | "skipped";
  errors: string[];
}

export interface LocalDataResetOptions {
  storage?: StorageLike | null;
  /** The command call inside the shell; absent in a plain browser. */
  invoke?: Invoke | null;
}

export async function resetLocalData({ storage, invoke }: LocalDataResetOptions = {}): Promise<LocalDataResetResult> {
  const result: LocalDataResetResult = { storageKeysCleared: 0, keychainCleared: "skipped", errors: [] };
  if (storage) {
    // collect first: removing while walking the index would skip keys
    const keys: string[] = [];
    try {
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key !== null && key.startsWith(localDataKeyPrefix)) keys.push(key);
      }
    } catch (error) {
      result.errors.push(`failed to list local data: ${errorText(error)}`);
    }
    for (const key of keys) {
      try {
        storage.removeItem(key);
        result.storageKeysCleared += 1;
      } catch (error) {
        result.errors.push(`failed to remove ${key}: ${errorText(error)}`);
      }
    }
  }
  if (invoke) {
    try {
      await callNative(invoke, "murvo_secure_session_clear");
      result.keychainCleared = "yes";
    } catch (error) {
      result.keychainCleared = "no";
      result.errors.push(`failed to clear keychain: ${errorText(error)}`);
    }
  }
  return result;
}

const entr = (n: number) => `entr${n === 1 ? "y" : "ies"}`;

/** The status line shown after the wipe. */
export function resetStatusMessage(result: LocalDataResetResult): string {
  const n = result.storageKeysCleared;
  const head = `Cleared ${n} local data ${entr(n)}`;
  if (result.errors.length === 0)
    return result.keychainCleared === "yes" ? `${head} and the keychain session.` : `${head}.`;
  return `${head}, but ${result.errors.length} ${entr(result.errors.length)} could not be removed. Try again, then contact support if it keeps failing.`;
}
