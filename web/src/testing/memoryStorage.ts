import type { StorageLike } from "../runtime/storage";

/** An in-memory storage that can be told to fail on reads, writes or removals of chosen keys. */
export class MemoryStorage implements StorageLike {
  readonly map = new Map<string, string>();
  failGet = false;
  failSet = false;
  failRemove = new Set<string>();
  writes: Array<[string, string]> = [];

  constructor(entries: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(entries)) this.map.set(k, v);
  }
  get length() {
    return this.map.size;
  }
  key(index: number) {
    return [...this.map.keys()][index] ?? null;
  }
  getItem(key: string) {
    if (this.failGet) throw new Error("SecurityError: storage is blocked");
    return this.map.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failSet) throw new Error("QuotaExceededError");
    this.writes.push([key, value]);
    this.map.set(key, value);
  }
  removeItem(key: string) {
    if (this.failRemove.has(key)) throw new Error("storage is read-only");
    this.map.delete(key);
  }
}
