// Linking the account to the product's Telegram bot: a one-time code, the link's status, unlink.
import { trimmedText } from "../runtime/trimmedText";
import { isPlainObject } from "../runtime/isPlainObject";
import { DEFAULT_REQUEST_TIMEOUT_MS, bearerHeaders, limitedRequest, requiredText } from "../backend/http";
import type { FetchLike } from "../runtime/platform";

export interface TelegramLinkCode {
  code: string;
  expiresAt: string;
  ttlMinutes: number;
}

export type TelegramLinkStatus =
  | { linked: false }
  | { linked: true; tgUsername: string | null; linkedAt: string; lastUsedAt: string | null; privacyAcceptedAt: string | null };

function baseOf(backendUrl: string): string {
  const trimmed = typeof backendUrl === "string" ? backendUrl.trim() : "";
  if (trimmed === "") throw new Error("backendUrl is required");
  return trimmed.replace(/\/+$/, "");
}

/** Non-2xx: "<Action> failed: HTTP <status>" with the start of the body; 2xx: the JSON body. */
async function call(backendUrl: string, token: string, path: string, method: string, action: string, fetchImpl?: FetchLike): Promise<unknown> {
  const url = baseOf(backendUrl) + path;
  const doFetch: FetchLike = fetchImpl ?? ((input, init) => globalThis.fetch(input, init));
  return limitedRequest(doFetch, url, { method, headers: bearerHeaders(token) }, { action, timeoutMs: DEFAULT_REQUEST_TIMEOUT_MS }, async (response) => {
    if (!response.ok) {
      let body = "";
      try {
        body = await response.text();
      } catch {
        body = "";
      }
      throw new Error(`${action} failed: HTTP ${response.status}${body !== "" ? ` — ${body.slice(0, 200)}` : ""}`);
    }
    return JSON.parse(await response.text()) as unknown;
  });
}

export async function requestTelegramLinkCode(backendUrl: string, token: string, fetchImpl?: FetchLike): Promise<TelegramLinkCode> {
  const body = await call(backendUrl, token, "/api/telegram/link/code", "POST", "Telegram link code", fetchImpl);
  const b = isPlainObject(body) ? body : {};
  return {
    code: requiredText(b.code, "code"),
    expiresAt: requiredText(b.expires_at, "expires_at"),
    ttlMinutes: typeof b.ttl_minutes === "number" && Number.isFinite(b.ttl_minutes) ? b.ttl_minutes : 10,
  };
}

export async function getTelegramLinkStatus(backendUrl: string, token: string, fetchImpl?: FetchLike): Promise<TelegramLinkStatus> {
  const body = await call(backendUrl, token, "/api/telegram/link/status", "GET", "Telegram link status", fetchImpl);
  const b = isPlainObject(body) ? body : {};
  if (b.linked !== true) return { linked: false };
  return {
    linked: true,
    tgUsername: trimmedText(b.tg_username),
    linkedAt: requiredText(b.linked_at, "linked_at"),
    lastUsedAt: trimmedText(b.last_used_at),
    privacyAcceptedAt: trimmedText(b.privacy_accepted_at),
  };
}

export async function unlinkTelegram(backendUrl: string, token: string, fetchImpl?: FetchLike): Promise<{ wasLinked: boolean }> {
  const body = await call(backendUrl, token, "/api/telegram/link", "DELETE", "Telegram unlink", fetchImpl);
  return { wasLinked: isPlainObject(body) && body.was_linked === true };
}
