import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startTestServer, type TestServer } from "../backend/testServer";
import { createInboxStream, inboxStreamUrl, parseInboxEvent, type InboxConnection, type InboxSourceEvent } from "./inboxStream";
import { getTelegramLinkStatus, requestTelegramLinkCode, unlinkTelegram } from "./telegramLinkClient";

class FakeSource implements InboxConnection {
  listeners = new Map<string, Array<(e?: InboxSourceEvent) => void>>();
  closed = false;
  constructor(readonly url: string) {}
  addEventListener(type: string, listener: (e?: InboxSourceEvent) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  emit(type: string, event?: InboxSourceEvent) {
    for (const l of this.listeners.get(type) ?? []) l(event);
  }
  close() {
    this.closed = true;
  }
}

function streamHarness(options: { token?: string; onUnauthorized?: () => void } = {}) {
  const sources: FakeSource[] = [];
  const events: unknown[] = [];
  let token = options.token ?? "tok en/1";
  const stream = createInboxStream({
    backendUrl: "http://127.0.0.1:9//",
    getSessionToken: () => token,
    onEvent: (e) => events.push(e),
    onUnauthorized: options.onUnauthorized,
    connect: (url) => {
      const s = new FakeSource(url);
      sources.push(s);
      return s;
    },
  });
  return { stream, sources, events, last: () => sources[sources.length - 1], setToken: (t: string) => (token = t) };
}

const push = (over: Record<string, unknown> = {}, meta: Record<string, unknown> = {}) =>
  JSON.stringify({ type: "inbox.push", text: "hello from phone", metadata: { source_device: "Pixel", lang: "en", received_at: "2026-01-01T10:00:00Z", ...meta }, ...over });

describe("inboxStream", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("puts the token in the query, trailing slashes cut", () => {
    const h = streamHarness();
    expect(h.last().url).toBe("http://127.0.0.1:9/api/desktop/inbox/stream?token=tok%20en%2F1");
    expect(inboxStreamUrl("https://b.example/", "a&b")).toBe("https://b.example/api/desktop/inbox/stream?token=a%26b");
  });

  it("reconnects after 1.5 s doubling to 30 s, and an open resets the delay", async () => {
    const h = streamHarness();
    const waits: number[] = [];
    for (let i = 0; i < 8; i++) {
      const before = h.sources.length;
      h.last().emit("error");
      expect(h.sources[before - 1].closed).toBe(true); // the platform's own reconnection never runs
      let waited = 0;
      while (h.sources.length === before) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1500, 3000, 6000, 12000, 24000, 30000, 30000, 30000]);
    h.last().emit("open");
    h.last().emit("error");
    await vi.advanceTimersByTimeAsync(1499);
    expect(h.sources).toHaveLength(9);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sources).toHaveLength(10);
  });

  it("without an unauthorised handler keeps reconnecting after five errors; with one it stops", async () => {
    const a = streamHarness();
    for (let i = 0; i < 6; i++) {
      a.last().emit("error");
      await vi.advanceTimersByTimeAsync(30000);
    }
    expect(a.sources).toHaveLength(7);

    const onUnauthorized = vi.fn();
    const b = streamHarness({ onUnauthorized });
    for (let i = 0; i < 5; i++) {
      b.last().emit("error");
      await vi.advanceTimersByTimeAsync(30000);
    }
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(b.sources).toHaveLength(5);
    expect(b.last().closed).toBe(true);
  });

  it("passes valid pushes on and drops malformed frames", () => {
    const h = streamHarness();
    const frames = [
      push(),
      "not json",
      42,
      undefined,
      JSON.stringify([1]),
      push({ type: "inbox.other" }),
      push({ text: "   " }),
      push({ text: 7 }),
      push({ metadata: "x" }),
      JSON.stringify({ type: "inbox.push", text: "x", metadata: { source_device: "a", received_at: "t" } }), // no lang
      push({}, { received_at: 5 }),
      push({ text: "second" }, { source_device: "" }),
    ];
    for (const data of frames) h.last().emit("inbox", { data });
    expect(h.events).toEqual([parseInboxEvent(push()), parseInboxEvent(push({ text: "second" }, { source_device: "" }))]);
  });

  it("a throwing handler does not end the stream; close ends it for good", async () => {
    const sources: FakeSource[] = [];
    const stream = createInboxStream({
      backendUrl: "http://127.0.0.1:9",
      getSessionToken: () => "t",
      onEvent: () => {
        throw new Error("boom");
      },
      connect: (url) => {
        const s = new FakeSource(url);
        sources.push(s);
        return s;
      },
    });
    sources[0].emit("inbox", { data: push() });
    sources[0].emit("error");
    stream.close();
    await vi.advanceTimersByTimeAsync(60000);
    expect(sources).toHaveLength(1);
  });

  it("a blank token opens nothing and schedules nothing", async () => {
    const h = streamHarness({ token: "  " });
    await vi.advanceTimersByTimeAsync(60000);
    expect(h.sources).toHaveLength(0);
  });
});

/** The platform's event source as the web view gives it: it tells an error, never the status. */
class StubEventSource extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;
  static made: StubEventSource[] = [];
  readyState = StubEventSource.CONNECTING;
  constructor(readonly url: string) {
    super();
    StubEventSource.made.push(this);
  }
  close() {
    this.readyState = StubEventSource.CLOSED;
  }
}

describe("inboxStream on the platform's event source", () => {
  let server: TestServer;
  beforeEach(async () => {
    server = await startTestServer();
    StubEventSource.made = [];
    vi.stubGlobal("EventSource", StubEventSource);
  });
  afterEach(async () => {
    vi.unstubAllGlobals();
    await server.close();
  });

  it("a stream the backend refuses with 401 keeps reconnecting, and a push after it is accepted arrives", async () => {
    server.reply("GET /api/desktop/inbox/stream", { status: 401, body: { detail: "invalid_session" } });
    const waiting: Array<() => void> = [];
    const timers = { setTimeout: (fn: () => void) => waiting.push(fn), clearTimeout: () => {} };
    const events: unknown[] = [];
    const stream = createInboxStream({ backendUrl: server.url, getSessionToken: () => "tok", onEvent: (e) => events.push(e), timers });
    for (let refusal = 1; refusal <= 3; refusal++) {
      const source = StubEventSource.made.at(-1)!;
      // a refused stream ends the platform's connection for good, then reports the error
      source.readyState = StubEventSource.CLOSED;
      source.dispatchEvent(new Event("error"));
      await vi.waitFor(() => expect(waiting).toHaveLength(refusal));
      waiting[refusal - 1]();
    }
    expect(StubEventSource.made).toHaveLength(4);
    const accepted = StubEventSource.made[3];
    accepted.readyState = StubEventSource.OPEN;
    accepted.dispatchEvent(new Event("open"));
    accepted.dispatchEvent(new MessageEvent("inbox", { data: push() }));
    expect(events).toEqual([JSON.parse(push())]);
    stream.close();
  });
});

describe("telegramLinkClient", () => {
  let server: TestServer;
  beforeEach(async () => {
    server = await startTestServer();
  });
  afterEach(() => server.close());

  it("reads the code, the status and the unlink answer", async () => {
    server.reply("POST /api/telegram/link/code", { body: { code: " 123-ABC ", expires_at: "2026-01-01T10:10:00Z" } });
    server.reply("GET /api/telegram/link/status", { body: { linked: true, tg_username: " ann ", linked_at: "2026-01-01T10:00:00Z", last_used_at: null } });
    server.reply("DELETE /api/telegram/link", { body: { was_linked: "yes" } });
    expect(await requestTelegramLinkCode(`${server.url}/`, "t")).toEqual({ code: "123-ABC", expiresAt: "2026-01-01T10:10:00Z", ttlMinutes: 10 });
    expect(await getTelegramLinkStatus(server.url, "t")).toEqual({
      linked: true,
      tgUsername: "ann",
      linkedAt: "2026-01-01T10:00:00Z",
      lastUsedAt: null,
      privacyAcceptedAt: null,
    });
    expect(await unlinkTelegram(server.url, "t")).toEqual({ wasLinked: false });
    expect(server.log.map((r) => [r.method, r.path, r.headers.authorization])).toEqual([
      ["POST", "/api/telegram/link/code", "Bearer t"],
      ["GET", "/api/telegram/link/status", "Bearer t"],
      ["DELETE", "/api/telegram/link", "Bearer t"],
    ]);
  });

  it.each([
    [{ linked: "true", linked_at: "x" }, { linked: false }],
    [{ linked: false }, { linked: false }],
  ])("status %j reads as %j", async (body, expected) => {
    server.reply("GET /api/telegram/link/status", { body });
    expect(await getTelegramLinkStatus(server.url, "t")).toEqual(expected);
  });

  it("fails with the action, the status and the first 200 characters of the body", async () => {
    const body = "e".repeat(300);
    server.reply("GET /api/telegram/link/status", { status: 500, raw: body });
    await expect(getTelegramLinkStatus(server.url, "t")).rejects.toThrow(`Telegram link status failed: HTTP 500 — ${"e".repeat(200)}`);
    server.reply("POST /api/telegram/link/code", { status: 404, raw: "" });
    await expect(requestTelegramLinkCode(server.url, "t")).rejects.toThrow(/^Telegram link code failed: HTTP 404$/);
    server.reply("GET /api/telegram/link/status", { body: { linked: true } });
    await expect(getTelegramLinkStatus(server.url, "t")).rejects.toThrow("linked_at must be a non-empty string");
    await expect(getTelegramLinkStatus("  ", "t")).rejects.toThrow("backendUrl is required");
  });
});
