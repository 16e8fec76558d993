// The push inbox: a server-sent-events connection to the backend that reconnects with a growing
// delay. The session token travels in the query (the backend's protocol), so the URL is never
// logged, never put in an error and never handed to telemetry.
import { isPlainObject } from "../runtime/isPlainObject";
import type { TimerPair } from "../runtime/platform";

export const INBOX_INITIAL_RECONNECT_MS = 1500;
export const INBOX_MAX_RECONNECT_MS = 30000;
export const INBOX_UNAUTHORIZED_AFTER_ERRORS = 5;

export interface InboxPushEvent {
  type: "inbox.push";
  text: string;
  metadata: { source_device: string; lang: string; received_at: string };
}

/** An "inbox" message carries `data`. */
export interface InboxSourceEvent {
  data?: unknown;
}

export interface InboxConnection {
  addEventListener(type: "open" | "error" | "inbox", listener: (event?: InboxSourceEvent) => void): void;
  close(): void;
}

export type InboxConnect = (url: string) => InboxConnection;

export interface InboxStreamOptions {
  backendUrl: string;
  getSessionToken: () => string;
  onEvent: (event: InboxPushEvent) => void;
  onUnauthorized?: () => void;
  initialReconnectDelayMs?: number;
  maxReconnectDelayMs?: number;
  connect?: InboxConnect;
  timers?: TimerPair;
}

export interface InboxStream {
  close(): void;
}

/** The data of one "inbox" event, or null when it is not a push. */
export function parseInboxEvent(data: unknown): InboxPushEvent | null {
  if (typeof data !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  if (!isPlainObject(value) || value.type !== "inbox.push") return null;
  if (typeof value.text !== "string" || value.text.trim() === "") return null;
  const m = value.metadata;
  if (!isPlainObject(m)) return null;
  if (typeof m.source_device !== "string" || typeof m.lang !== "string" || typeof m.received_at !== "string") return null;
  return { type: "inbox.push", text: value.text, metadata: { source_device: m.source_device, lang: m.lang, received_at: m.received_at } };
}

export function inboxStreamUrl(backendUrl: string, token: string): string {
  return `${backendUrl.replace(/\/+$/, "")}/api/desktop/inbox/stream?token=${encodeURIComponent(token)}`;
}

/**
 * The platform's EventSource. It does not tell a refused stream's status, and none is needed: the
 * stream reconnects whatever the backend answered, for as long as the token is held.
 */
export function eventSourceConnect(url: string): InboxConnection {
  const source = new EventSource(url);
  return {
    addEventListener(type, listener) {
      source.addEventListener(type, (event) => listener(event instanceof MessageEvent ? { data: event.data } : {}));
    },
    close() {
      source.close();
    },
  };
}

export function createInboxStream(options: InboxStreamOptions): InboxStream {
  const initialDelay = options.initialReconnectDelayMs ?? INBOX_INITIAL_RECONNECT_MS;
  const maxDelay = options.maxReconnectDelayMs ?? INBOX_MAX_RECONNECT_MS;
  const connect = options.connect ?? eventSourceConnect;
  const timers = options.timers ?? {
    setTimeout: (fn: () => void, ms: number) => globalThis.setTimeout(fn, ms),
    clearTimeout: (h: unknown) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  };

  let source: InboxConnection | null = null;
  let reconnectTimer: unknown = null;
  let delay = initialDelay;
  let closed = false;
  let errors = 0;

  const closeSource = () => {
    const current = source;
    source = null;
    try {
      current?.close();
    } catch {
      // already closed
    }
  };

  function closeForGood() {
    closed = true;
    if (reconnectTimer !== null) timers.clearTimeout(reconnectTimer);
    reconnectTimer = null;
    closeSource();
  }

  function scheduleReconnect() {
    if (closed) return;
    // our own timer, so the platform's reconnection never runs
    closeSource();
    if (reconnectTimer !== null) timers.clearTimeout(reconnectTimer);
    const wait = delay;
    delay = Math.min(delay * 2, maxDelay);
    reconnectTimer = timers.setTimeout(() => {
      reconnectTimer = null;
      open();
    }, wait);
  }

  function open() {
    if (closed) return;
    let token = "";
    try {
      token = options.getSessionToken().trim();
    } catch {
      token = "";
    }
    if (token === "") return;
    let opened: InboxConnection;
    try {
      opened = connect(inboxStreamUrl(options.backendUrl, token));
    } catch {
      scheduleReconnect();
      return;
    }
    source = opened;
    const mine = () => source === opened && !closed;
    opened.addEventListener("open", () => {
      if (!mine()) return;
      delay = initialDelay;
      errors = 0;
    });
    opened.addEventListener("inbox", (message) => {
      if (!mine()) return;
      const event = parseInboxEvent(message?.data);
      if (!event) return;
      try {
        options.onEvent(event);
      } catch {
        // a faulty handler must not end the stream
      }
    });
    opened.addEventListener("error", () => {
      if (!mine()) return;
      errors += 1;
      if (errors >= INBOX_UNAUTHORIZED_AFTER_ERRORS && options.onUnauthorized) {
        closeForGood();
        try {
          options.onUnauthorized?.();
        } catch {
          // the stream is closed either way
        }
        return;
      }
      scheduleReconnect();
    });
  }

  open();
  return { close: closeForGood };
}
