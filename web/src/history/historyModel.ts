// What the History panel computes from the loaded items: search, word counts, date buckets,
// relative and absolute times, language filters and the two-step clear.
import type { Translator } from "../i18n/i18n";
import { defaultHotkey } from "../hotkeys/accelerator";

export interface HistoryListItem {
  id: string;
  text: string;
  mode?: string;
  language?: string | null;
  createdAt: string;
}

export type HistoryBucket = "today" | "yesterday" | "thisWeek" | "older";
export const historyBuckets: readonly HistoryBucket[] = ["today", "yesterday", "thisWeek", "older"];
export const bucketLabels: Readonly<Record<HistoryBucket, [string, string]>> = {
  today: ["history.date.today", "Today"],
  yesterday: ["history.date.yesterday", "Yesterday"],
  thisWeek: ["history.date.this_week", "This week"],
  older: ["history.date.older", "Older"],
};

export const historyLanguageFilters = ["all", "en", "fr", "es", "de", "he", "ru", "zh", "ja"] as const;
export type HistoryLanguageFilter = (typeof historyLanguageFilters)[number];

const DAY_MS = 86400000;
const english: Translator = (_key, fallback) => fallback ?? "";

const fold = (text: string) => text.normalize("NFC").toLocaleLowerCase();

export function historySearchMatches(text: string, query: string): boolean {
  const q = fold(query.trim());
  if (q === "") return true;
  return fold(text).includes(q);
}

export function historyWordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed === "" ? 0 : trimmed.split(/\s+/).length;
}

const parse = (createdAt: string): number | null => {
  const t = Date.parse(createdAt);
  return Number.isFinite(t) ? t : null;
};

const localMidnight = (t: number) => {
  const d = new Date(t);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};

export function historyBucket(createdAt: string, now: number): HistoryBucket {
  const t = parse(createdAt);
  if (t === null) return "older";
  const days = Math.floor((localMidnight(now) - localMidnight(t)) / DAY_MS);
  if (days === 0) return "today";
  if (days === 1) return "yesterday";
  if (days < 7) return "thisWeek";
  return "older";
}

const shortDate = (t: number, locale?: string) => new Date(t).toLocaleDateString(locale ?? "en-US", { month: "short", day: "numeric" });

export function historyRelativeTime(createdAt: string, now: number, t: Translator = english, locale?: string): string {
  const time = parse(createdAt);
  if (time === null) return createdAt;
  const seconds = Math.floor((now - time) / 1000);
  const ago = (value: string) => t("history.time.ago_template", "{value} ago").split("{value}").join(value);
  if (seconds < 60) return t("history.time.just_now", "just now");
  if (seconds < 3600) return ago(`${Math.floor(seconds / 60)}${t("history.time.minute_short", "m")}`);
  if (seconds < 86400) return ago(`${Math.floor(seconds / 3600)}${t("history.time.hour_short", "h")}`);
  if (seconds < 604800) return ago(`${Math.floor(seconds / 86400)}${t("history.time.day_short", "d")}`);
  return shortDate(time, locale);
}

export function historyAbsoluteTime(createdAt: string, locale?: string): string {
  const time = parse(createdAt);
  if (time === null) return createdAt;
  const d = new Date(time);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${shortDate(time, locale)}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Counts per language filter: "all" counts everything, a language only its own items. */
export function languageCounts(items: readonly HistoryListItem[]): Record<HistoryLanguageFilter, number> {
  const counts = Object.fromEntries(historyLanguageFilters.map((f) => [f, 0])) as Record<HistoryLanguageFilter, number>;
  for (const item of items) {
    counts.all += 1;
    const lang = item.language ?? "auto";
    if (lang !== "all" && (historyLanguageFilters as readonly string[]).includes(lang)) counts[lang as HistoryLanguageFilter] += 1;
  }
  return counts;
}

/** The shown items, grouped by bucket in the fixed order, their own order kept. */
export function groupHistory(
  items: readonly HistoryListItem[],
  query: string,
  filter: HistoryLanguageFilter,
  now: number,
): Array<{ bucket: HistoryBucket; items: HistoryListItem[] }> {
  const shown = items.filter((item) => (filter === "all" || (item.language ?? "auto") === filter) && historySearchMatches(item.text, query));
  return historyBuckets
    .map((bucket) => ({ bucket, items: shown.filter((item) => historyBucket(item.createdAt, now) === bucket) }))
    .filter((group) => group.items.length > 0);
}

export interface HistoryClearState {
  confirmRequested: boolean;
  itemCount: number;
  hasMoreItems: boolean;
  busy: boolean;
  authenticated: boolean;
}

const countOf = (n: number) => (Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0);
const plural = (n: number) => `saved dictation${n === 1 ? "" : "s"}`;

export function isFirstClearClick(s: HistoryClearState): boolean {
  return s.authenticated && !s.busy && !s.confirmRequested && countOf(s.itemCount) > 0;
}

export function clearButtonLabel(s: HistoryClearState): string {
  if (s.busy) return "Clearing...";
  if (s.confirmRequested && countOf(s.itemCount) > 0) return "Confirm clear all";
  return "Clear all history";
}

export function clearConfirmationText(s: HistoryClearState): string {
  if (!s.authenticated) return "Sign in to clear saved history for this account.";
  const n = countOf(s.itemCount);
  if (n === 0 || !s.confirmRequested) return "";
  if (s.hasMoreItems) return "This permanently deletes all your saved dictations from your account and asks the service to delete linked temporary audio.";
  return `This permanently deletes ${n} ${plural(n)} from your account and asks the service to delete linked temporary audio.`;
}

export function clearedStatus(deleted: number): string {
  const n = countOf(deleted);
  return `Cleared ${n} ${plural(n)} from History. Linked temporary audio was also requested for deletion.`;
}

export type HistoryEmptyState = { kind: "off" } | { kind: "signedOut" } | { kind: "empty"; hotkey: string };

export function historyEmptyState(historyEnabled: boolean, hasAuthToken: boolean, hotkey: string): HistoryEmptyState {
  if (!historyEnabled) return { kind: "off" };
  if (!hasAuthToken) return { kind: "signedOut" };
  return { kind: "empty", hotkey: hotkey.trim() || defaultHotkey };
}
