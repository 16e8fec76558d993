// React keys for list rows whose natural key may repeat (a stored list can hold duplicates).

/** One key per item, unique even when `keyOf` gives the same text twice; stable for a given order. */
export function uniqueKeys<T>(items: readonly T[], keyOf: (item: T) => string): string[] {
  const seen = new Map<string, number>();
  return items.map((item) => {
    const key = keyOf(item);
    const n = seen.get(key) ?? 0;
    seen.set(key, n + 1);
    return JSON.stringify([key, n]);
  });
}
