// The session token: held in memory, mirrored into the system credential store through the
// native secure-session commands. It is never written to web storage.
import type { Invoke } from "../shell/bridge";
import { nativeCall } from "../shell/commands";

export interface SecureAdapter {
  available: boolean;
  load(): Promise<string>;
  save(token: string): Promise<void>;
  clear(): Promise<void>;
}

export function createKeychainAdapter(options: { invoke: Invoke | null | undefined; secureStorageAvailable: boolean }): SecureAdapter {
  const available = Boolean(options.secureStorageAvailable) && typeof options.invoke === "function";
  const call = typeof options.invoke === "function" ? nativeCall(options.invoke) : null;
  return {
    available,
    async load() {
      if (!available || !call) return "";
      const answer = await call("murvo_secure_session_load");
      return typeof answer === "string" ? answer.trim() : "";
    },
    async save(token) {
      if (!available || !call) return;
      const trimmed = token.trim();
      if (trimmed === "") await call("murvo_secure_session_clear");
      else await call("murvo_secure_session_save", { token: trimmed });
    },
    async clear() {
      if (!available || !call) return;
      await call("murvo_secure_session_clear");
    },
  };
}

export interface MemoryStore {
  get(): string;
  set(value: string): void;
}

export function createMemoryStore(): MemoryStore {
  let value = "";
  return {
    get: () => value,
    set: (next) => {
      value = next.trim();
    },
  };
}

export interface SessionTokenStore {
  load(): Promise<string>;
  save(token: string): Promise<void>;
  clear(): Promise<void>;
}

export function createSessionTokenStore(options: {
  memoryStore?: MemoryStore;
  secureAdapter?: SecureAdapter | null;
  onSecureLoadResult?: (ok: boolean) => void;
  onSecureSaveResult?: (ok: boolean) => void;
  /** A failed clear leaves the token stored in the keychain, so the window must say so. */
  onSecureClearResult?: (ok: boolean) => void;
}): SessionTokenStore {
  const memory = options.memoryStore ?? createMemoryStore();
  const adapter = options.secureAdapter ?? null;
  const report = (fn: ((ok: boolean) => void) | undefined, ok: boolean) => {
    try {
      fn?.(ok);
    } catch {
      // a failing observer must not fail the store
    }
  };
  return {
    async load() {
      if (!adapter?.available) return memory.get();
      let loaded: string;
      try {
        loaded = (await adapter.load()).trim();
      } catch {
        report(options.onSecureLoadResult, false);
        return memory.get();
      }
      report(options.onSecureLoadResult, true);
      memory.set(loaded);
      return memory.get();
    },
    async save(token) {
      const trimmed = token.trim();
      memory.set(trimmed);
      if (!adapter?.available) return;
      try {
        await adapter.save(trimmed);
        report(options.onSecureSaveResult, true);
      } catch {
        report(options.onSecureSaveResult, false);
      }
    },
    async clear() {
      memory.set("");
      if (!adapter?.available) return;
      try {
        await adapter.clear();
        report(options.onSecureClearResult, true);
      } catch {
        report(options.onSecureClearResult, false);
      }
    },
  };
}

export const sessionPersistence = {
  async restoreSavedToken(input: { requestId: number; isCurrent: (id: number) => boolean; load: () => Promise<string> }): Promise<string> {
    if (!input.isCurrent(input.requestId)) return "";
    let token: string;
    try {
      token = (await input.load()).trim();
    } catch {
      return "";
    }
    if (token === "" || !input.isCurrent(input.requestId)) return "";
    return token;
  },

  async saveTokenIfCurrent(input: {
    requestId: number;
    token: string;
    isCurrent: (id: number) => boolean;
    getLatestToken: () => string;
    save: (token: string) => Promise<void>;
    clear: () => Promise<void>;
  }): Promise<boolean> {
    const token = input.token.trim();
    if (token === "" || !input.isCurrent(input.requestId)) return false;
    await input.save(token);
    if (input.isCurrent(input.requestId)) return true;
    // superseded while writing: leave the latest token stored, not this one
    const latest = input.getLatestToken().trim();
    if (latest === "") await input.clear();
    else await input.save(latest);
    return false;
  },
};
