// What every backend client shares: the base-URL rule, the bearer header, the response check,
// request time limits and the texts that turn a failure into one sentence for the screen.
import type { FetchLike, TimerPair } from "../runtime/platform";
import { trimmedText } from "../runtime/trimmedText";

/** "short" for the account, history, settings-sync and readiness clients; "long" for rewrite and direct transcription. */
export type UrlWording = "short" | "long";

export const fieldText = (field: string) => `${field} must be a non-empty string`;

/** A text that is not blank, trimmed; anything else fails with the field's text. */
export function requiredText(value: unknown, field: string): string {
  const text = trimmedText(value);
  if (text === null) throw new Error(fieldText(field));
  return text;
}

function urlRuleText(wording: UrlWording, withCredentials = false): string {
  const scheme = wording === "short" ? "http(s)" : "http or https";
  return `backendUrl must be an absolute ${scheme} URL${withCredentials ? " without credentials" : ""}`;
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

/** Plain http is only for this machine: a bearer token must never travel in the clear. */
export function isLoopbackHost(hostname: string): boolean {
  return LOOPBACK_HOSTS.has(hostname.toLowerCase());
}

/**
 * Trims, cuts every trailing "/" and checks the URL; the base is the trimmed text itself, not the
 * parser's rewritten form. Plain http is refused unless it points at 127.0.0.1 or localhost.
 */
export function normalizeBackendUrl(value: unknown, wording: UrlWording = "short"): string {
  const base = requiredText(value, "backendUrl").replace(/\/+$/, "");
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    throw new Error(urlRuleText(wording));
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") throw new Error(urlRuleText(wording));
  if (url.username !== "" || url.password !== "") throw new Error(urlRuleText(wording, true));
  if (url.protocol === "http:" && !isLoopbackHost(url.hostname)) throw new Error(urlRuleText(wording));
  return base;
}

/** The backend URL with fragment and query dropped, for comparing two settings; null when it does not parse. */
export function comparableBackendUrl(value: string): string | null {
  try {
    const url = new URL(value.trim());
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
    url.hash = "";
    url.search = "";
    return url.href.replace(/\/+$/, "");
  } catch {
    return null;
  }
}

export function bearerHeaders(token: unknown): Record<string, string> {
  return { Authorization: `Bearer ${requiredText(token, "sessionToken")}` };
}

async function drain(response: Response): Promise<void> {
  try {
    await response.text();
  } catch {
    // the body is dropped either way
  }
}

/** A non-2xx answer; the message is the one the user-facing texts are derived from. */
export class HttpStatusError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = "HttpStatusError";
    this.status = status;
  }
}

/** Non-2xx: "<Action> failed (<status>)"; 2xx: the JSON body through the client's strict reader. */
export async function readJsonOrThrow<T>(response: Response, action: string, reader: (body: unknown) => T): Promise<T> {
  if (!response.ok) {
    await drain(response);
    throw new HttpStatusError(`${action} failed (${response.status})`, response.status);
  }
  const text = await response.text();
  return reader(JSON.parse(text) as unknown);
}

export interface StatusErrorInfo {
  status: number;
  message: string;
  retryable: boolean;
}

export type Translate = (key: string, english: string) => string;

const STATUS_TEXTS: Record<number, { message: string; retryable: boolean }> = {
  401: { message: "Session expired or invalid. Please log in again.", retryable: false },
  403: { message: "Your account does not have access to this feature.", retryable: false },
  413: { message: "Audio file is too large. Try a shorter recording.", retryable: false },
  422: { message: "The request could not be processed. Check your settings and try again.", retryable: false },
  429: { message: "You've reached the usage limit. Please wait a moment and try again.", retryable: true },
  500: { message: "The server encountered an error. Please try again later.", retryable: true },
  502: { message: "The server is temporarily unreachable. Please try again later.", retryable: true },
  503: { message: "The service is temporarily unavailable. Please try again later.", retryable: true },
};

const FIXED_STATUS_MESSAGES = new Set(Object.values(STATUS_TEXTS).map((entry) => entry.message));

export const httpErrors = {
  describeStatus(status: number, action: string, translate?: Translate): StatusErrorInfo {
    const tr: Translate = translate ?? ((_key, english) => english);
    const fixed = STATUS_TEXTS[status];
    if (fixed) return { status, message: tr(`error.http.${status}`, fixed.message), retryable: fixed.retryable };
    const client = status >= 400 && status <= 499;
    const key = client ? "error.http.unknown_4xx" : "error.http.unknown_5xx";
    const template = client
      ? "{action} failed ({status}). Please check your input and try again."
      : "{action} failed ({status}). Please try again later.";
    const message = tr(key, template).split("{action}").join(action).split("{status}").join(String(status));
    return { status, message, retryable: !client };
  },

  async throwForStatus(response: Response, action: string): Promise<never> {
    await drain(response);
    throw new HttpStatusError(httpErrors.describeStatus(response.status, action).message, response.status);
  },
};

/** True only for an answer that says the token itself is no good (not for a backend that is down). */
export function isRejectedCredential(error: unknown): boolean {
  return error instanceof HttpStatusError && (error.status === 401 || error.status === 403);
}

export type ErrorKind = "microphone" | "transcription" | "transformation" | "auth" | "settings" | "generic";

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error === undefined || error === null) return "";
  return String(error);
}

function domName(error: unknown): string | undefined {
  if (typeof error === "object" && error !== null && "name" in error) {
    const name = (error as { name: unknown }).name;
    return typeof name === "string" ? name : undefined;
  }
  return undefined;
}

// "(" + exactly three digits + white space, ")" or the end
const STATUS_IN_TEXT = /\((\d{3})(?=\s|\)|$)/;

/** Any failure of a backend call, the microphone or the native transcription as one short sentence. */
export function toUserMessage(error: unknown, kind: ErrorKind = "generic"): string {
  if (kind === "microphone") {
    const name = domName(error);
    if (name === "NotAllowedError" || name === "SecurityError")
      return "Microphone permission was denied. Enable microphone access and try again.";
    if (name === "NotFoundError") return "No microphone was found. Connect a microphone and try again.";
    return "Could not access the microphone. Check permissions and try again.";
  }
  const message = messageOf(error);
  const transcription = kind === "transcription";
  const found = STATUS_IN_TEXT.exec(message);
  if (found) {
    const status = Number(found[1]);
    if (status === 429) return "Usage limit reached. Please wait and try again.";
    if (status === 401 || status === 403) return "Sign in again, then retry.";
    if (status === 413) return "Audio upload is too large. Try a shorter recording.";
    if (status === 422) return transcription ? "Recording could not be processed. Try again." : "Request could not be processed.";
    if (status >= 500)
      return transcription ? "Transcription service is unavailable. Please try again." : "Service is unavailable. Please try again.";
    return transcription ? "Transcription failed. Please try again." : "Request failed. Please try again.";
  }
  const trimmed = message.trim();
  if (FIXED_STATUS_MESSAGES.has(trimmed)) return trimmed;
  switch (kind) {
    case "transcription":
      return "Transcription failed. Please try again.";
    case "transformation":
      return "Transformation failed. Please try again.";
    case "auth":
      return "Authentication failed. Please try again.";
    case "settings":
      return "Settings request failed. Please try again.";
    default:
      return "Something went wrong. Please try again.";
  }
}

export function rewordUserError(text: string, context: "dictation" | "rewrite"): string {
  const all = (s: string, from: string, to: string) => s.split(from).join(to);
  if (context === "dictation") {
    let out = all(text, "Transcription service", "Dictation service");
    out = all(out, "Transcription failed", "Dictation failed");
    out = all(out, "Recording could not", "Dictation could not");
    return all(out, "shorter recording", "shorter dictation");
  }
  let out = all(text, "Transformation", "Rewrite");
  out = all(out, "transformation", "rewrite");
  if (out.startsWith("Request failed.")) out = "Rewrite failed." + out.slice("Request failed.".length);
  else if (out.startsWith("Request could not be processed."))
    out = "Rewrite could not be processed." + out.slice("Request could not be processed.".length);
  return out;
}

/** The compose dialog's recording steps: what went wrong while recording "<noun>". */
export function recordingFailureMessage(error: unknown, noun: string): string {
  const fallback = `Could not record ${noun}.`;
  if (error instanceof Error) return error.message || fallback;
  if (typeof error === "string" && error.trim() !== "") return toUserMessage(error, "transcription");
  return fallback;
}

export interface RequestLimits {
  /** Aborts the request when it fires (superseded or unmounted). */
  signal?: AbortSignal;
}

export const globalTimers: TimerPair = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * One request with a time limit over both the answer and its body, so a silent backend never
 * holds a connection (or the splash) forever. The caller's signal aborts it too; either way the
 * promise rejects with a text naming the action.
 */
export async function limitedRequest<T>(
  fetchImpl: FetchLike,
  url: string,
  init: RequestInit,
  /** `timeoutMs` null: no time limit, only the caller's signal ends the request. */
  options: { action: string; timeoutMs: number | null; signal?: AbortSignal; timers?: TimerPair },
  consume: (response: Response) => Promise<T>,
): Promise<T> {
  const timers = options.timers ?? globalTimers;
  const controller = new AbortController();
  let timedOut = false;
  const outer = options.signal;
  const onOuterAbort = () => controller.abort();
  if (outer) {
    if (outer.aborted) controller.abort();
    else outer.addEventListener("abort", onOuterAbort, { once: true });
  }
  const limitMs = options.timeoutMs;
  const timer =
    limitMs === null
      ? null
      : timers.setTimeout(() => {
          timedOut = true;
          controller.abort();
        }, limitMs);
  const aborted = new Promise<never>((_resolve, reject) => {
    const fail = () =>
      reject(
        new Error(
          timedOut
            ? `${options.action} timed out after ${Math.round((limitMs ?? 0) / 1000)} s`
            : `${options.action} was cancelled`,
        ),
      );
    if (controller.signal.aborted) fail();
    else controller.signal.addEventListener("abort", fail, { once: true });
  });
  aborted.catch(() => {});
  try {
    // a fetch that ignores the signal still loses the race
    return await Promise.race([fetchImpl(url, { ...init, signal: controller.signal }).then(consume), aborted]);
  } finally {
    if (timer !== null) timers.clearTimeout(timer);
    outer?.removeEventListener("abort", onOuterAbort);
  }
}

/** Default time limit of an account or usage request. */
export const DEFAULT_REQUEST_TIMEOUT_MS = 15000;
