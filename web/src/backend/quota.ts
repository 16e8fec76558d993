// The usage endpoint: plan and quota of a signed-in token, and the test whether a pending
// device token has been confirmed (any 2xx answer means confirmed).
import { DEFAULT_REQUEST_TIMEOUT_MS, bearerHeaders, limitedRequest, normalizeBackendUrl } from "./http";
import type { FetchLike, TimerPair } from "../runtime/platform";

export interface QuotaInfo {
  plan: string | null;
  quota_seconds: number;
  used_seconds_this_month: number;
  used_seconds_today: number | null;
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** A JSON object with numeric `quota_seconds` and `used_seconds_this_month`, else null. */
export function readQuota(body: unknown): QuotaInfo | null {
  if (typeof body !== "object" || body === null || Array.isArray(body)) return null;
  const b = body as Record<string, unknown>;
  if (!isNumber(b.quota_seconds) || !isNumber(b.used_seconds_this_month)) return null;
  return {
    plan: typeof b.plan === "string" ? b.plan : null,
    quota_seconds: b.quota_seconds,
    used_seconds_this_month: b.used_seconds_this_month,
    used_seconds_today: isNumber(b.used_seconds_today) ? b.used_seconds_today : null,
  };
}

export interface UsageRequest {
  backendUrl: string;
  token: string;
  fetchImpl?: FetchLike;
  signal?: AbortSignal;
  timeoutMs?: number;
  timers?: TimerPair;
}

export type UsageAnswer = { ok: false } | { ok: true; quota: QuotaInfo | null };

/** GET "/api/me". Never rejects: a refused URL, a failure or a non-2xx answer is `{ok: false}`. */
export async function fetchUsage(request: UsageRequest): Promise<UsageAnswer> {
  try {
    const base = normalizeBackendUrl(request.backendUrl);
    const fetchImpl: FetchLike = request.fetchImpl ?? ((input, init) => globalThis.fetch(input, init));
    return await limitedRequest(
      fetchImpl,
      `${base}/api/me`,
      { method: "GET", headers: bearerHeaders(request.token) },
      { action: "Usage request", timeoutMs: request.timeoutMs ?? DEFAULT_REQUEST_TIMEOUT_MS, signal: request.signal, timers: request.timers },
      async (response): Promise<UsageAnswer> => {
        const text = await response.text().catch(() => "");
        if (!response.ok) return { ok: false };
        let body: unknown = null;
        try {
          body = JSON.parse(text);
        } catch {
          body = null;
        }
        return { ok: true, quota: readQuota(body) };
      },
    );
  } catch {
    return { ok: false };
  }
}
