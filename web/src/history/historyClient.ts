// The user's dictation history on the backend: one page at a time, delete one, delete all.
import { trimmedText } from "../runtime/trimmedText";
import { isPlainObject } from "../runtime/isPlainObject";
import {
  DEFAULT_REQUEST_TIMEOUT_MS,
  bearerHeaders,
  limitedRequest,
  normalizeBackendUrl,
  readJsonOrThrow,
  requiredText,
  type RequestLimits,
} from "../backend/http";
import type { FetchLike, TimerPair } from "../runtime/platform";

export interface HistoryItem {
  id: string;
  jobId: string;
  text: string;
  mode: string;
  source: string;
  createdAt: string;
  language: string;
}

export interface HistoryPage {
  items: HistoryItem[];
  nextCursor: string | null;
}

export interface HistoryClient {
  listHistory(token: string, options?: { limit?: number; before?: string | null }, limits?: RequestLimits): Promise<HistoryPage>;
  clearHistory(token: string, limits?: RequestLimits): Promise<{ deleted: number }>;
  deleteHistoryItem(token: string, historyId: string, limits?: RequestLimits): Promise<void>;
}

export const DEFAULT_HISTORY_LIMIT = 50;
export const MAX_HISTORY_LIMIT = 100;

/** Integer part of a finite limit (else 50), clamped to 1..100. */
export function historyLimit(limit: unknown): number {
  const wanted = typeof limit === "number" && Number.isFinite(limit) ? Math.trunc(limit) : DEFAULT_HISTORY_LIMIT;
  return Math.min(MAX_HISTORY_LIMIT, Math.max(1, wanted));
}

export function readHistoryItem(value: unknown): HistoryItem {
  const item = isPlainObject(value) ? value : {};
  const language = trimmedText(item.input_language) ?? "auto";
  return {
    id: requiredText(item.id, "history item id"),
    jobId: requiredText(item.job_id, "history item job_id"),
    text: requiredText(item.text, "history item text"),
    mode: requiredText(item.mode, "history item mode"),
    source: requiredText(item.source, "history item source"),
    createdAt: requiredText(item.created_at, "history item created_at"),
    language,
  };
}

export function readHistoryPage(body: unknown): HistoryPage {
  if (!isPlainObject(body)) throw new Error("history response must be an object");
  if (!Array.isArray(body.items)) throw new Error("history items must be an array");
  const cursor = trimmedText(body.next_cursor);
  return { items: body.items.map(readHistoryItem), nextCursor: cursor };
}

export function readHistoryClear(body: unknown): { deleted: number } {
  if (!isPlainObject(body)) throw new Error("history clear response must be an object");
  if (body.ok !== true) throw new Error("history clear ok must be true");
  const deleted = body.deleted;
  if (typeof deleted !== "number" || !Number.isInteger(deleted) || deleted < 0)
    throw new Error("history clear deleted count must be a non-negative integer");
  return { deleted };
}

export function createHistoryClient(options: { backendUrl: string; fetchImpl?: FetchLike; timers?: TimerPair; timeoutMs?: number }): HistoryClient {
  const base = normalizeBackendUrl(options.backendUrl, "short");
  const resource = `${base}/api/desktop/history`;
  const fetchImpl: FetchLike = options.fetchImpl ?? ((input, init) => globalThis.fetch(input, init));
  const readLimitMs = options.timeoutMs ?? DEFAULT_REQUEST_TIMEOUT_MS;
  // Reads give up after a while; a delete runs until the backend answers, since work it finishes
  // after any limit of ours would be reported as failed although it was done.
  const send = <T>(
    url: string,
    init: RequestInit,
    action: string,
    limits: RequestLimits | undefined,
    consume: (r: Response) => Promise<T>,
  ) =>
    limitedRequest(
      fetchImpl,
      url,
      init,
      { action, timeoutMs: init.method === "GET" ? readLimitMs : null, signal: limits?.signal, timers: options.timers },
      consume,
    );

  return {
    async listHistory(token, query = {}, limits) {
      const headers = bearerHeaders(token);
      const params = new URLSearchParams({ limit: String(historyLimit(query.limit)) });
      const before = typeof query.before === "string" ? query.before.trim() : "";
      if (before !== "") params.set("before", before);
      return send(`${resource}?${params.toString()}`, { method: "GET", headers }, "History load", limits, (r) =>
        readJsonOrThrow(r, "History load", readHistoryPage),
      );
    },
    async clearHistory(token, limits) {
      const headers = bearerHeaders(token);
      return send(resource, { method: "DELETE", headers }, "History clear", limits, (r) => readJsonOrThrow(r, "History clear", readHistoryClear));
    },
    async deleteHistoryItem(token, historyId, limits) {
      const id = requiredText(historyId, "historyId");
      const headers = bearerHeaders(token);
      await send(`${resource}/${encodeURIComponent(id)}`, { method: "DELETE", headers }, "History delete", limits, async (r) => {
        // a 2xx body carries nothing we need
        if (!r.ok) await readJsonOrThrow(r, "History delete", () => undefined);
      });
    },
  };
}
