// Runtime helpers every page uses: storage access, view selection, shell detection, Blob to Base64.
import { isShellRuntime } from "../shell/bridge";
import type { StorageLike } from "./storage";
import { viewFromSearch, type ViewName } from "./selectView";

export { isShellRuntime };

/** Outside the shell the page cannot paste into other applications. */
export const nativeDirectPasteAvailableOutsideShell = false;

/** Page size of history loading. */
export const historyPageSize = 50;

/** The window's local storage, or null outside a window or when touching it throws. */
export function localStore(): StorageLike | null {
  try {
    if (typeof window === "undefined") return null;
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Storage reads and writes that never throw. */
export const safeStorage = {
  get(storage: StorageLike | null, key: string): string | null {
    try {
      return storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  set(storage: StorageLike | null, key: string, value: string): void {
    try {
      storage?.setItem(key, value);
    } catch {
      // storage full or blocked: the value lives in memory only
    }
  },
  remove(storage: StorageLike | null, key: string): void {
    try {
      storage?.removeItem(key);
    } catch {
      // nothing to do
    }
  },
};

/** The window's session storage, or null when it cannot be had. */
export function sessionStore(): StorageLike | null {
  try {
    if (typeof window === "undefined") return null;
    return window.sessionStorage ?? null;
  } catch {
    return null;
  }
}

/** "preview" and "recording-indicator" pick the auxiliary pages; anything else is the main window. */
export function selectView(): ViewName {
  try {
    if (typeof window === "undefined") return "main";
    return viewFromSearch(window.location.search);
  } catch {
    return "main";
  }
}

const heldBytes = new WeakMap<Blob, Uint8Array>();

/**
 * A Blob of these bytes whose Base64 is made from the bytes themselves: reading a Blob back is
 * slow in WebKitGTK (seconds for a long dictation). The bytes must not change afterwards.
 */
export function blobWithBytes(bytes: Uint8Array, type: string): Blob {
  const blob = new Blob([bytes as BlobPart], { type });
  heldBytes.set(blob, bytes);
  return blob;
}

type NativeBase64 = Uint8Array & { toBase64?: () => string };

/** Standard padded Base64 of the bytes, in one pass where the engine encodes natively. */
export function bytesToBase64(bytes: Uint8Array): string {
  const native = (bytes as NativeBase64).toBase64;
  if (typeof native === "function") return native.call(bytes);
  // slices of a multiple of 3 bytes encode without padding between them
  const step = 3 * 8192;
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += step) {
    parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + step) as unknown as number[])));
  }
  return parts.join("");
}

/** The Blob's bytes as standard Base64 (the text after the data URL's first comma). */
export function blobToBase64(blob: Blob): Promise<string> {
  const bytes = heldBytes.get(blob);
  if (bytes) return Promise.resolve(bytesToBase64(bytes));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? "");
      const comma = url.indexOf(",");
      resolve(comma === -1 ? url : url.slice(comma + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}
