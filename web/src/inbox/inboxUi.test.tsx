import { act, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InboxConnection, InboxSourceEvent } from "./inboxStream";
import { TelegramLinkPanel } from "./TelegramLinkPanel";
import { INBOX_NOTICE_MS, useInbox, type InboxDeps } from "./useInbox";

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

const timers = { setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms), clearTimeout: (h: unknown) => clearTimeout(h as number) };
const frame = (text: string, device = "Pixel", at = "2026-01-01T10:00:00Z") =>
  ({ data: JSON.stringify({ type: "inbox.push", text, metadata: { source_device: device, lang: "en", received_at: at } }) });

function inboxHarness() {
  const sources: FakeSource[] = [];
  const transcripts: Array<[string, string]> = [];
  const connect = (url: string) => {
    const s = new FakeSource(url);
    sources.push(s);
    return s;
  };
  const props: InboxDeps = {
    backendUrl: "http://127.0.0.1:9",
    sessionToken: "tok",
    recording: false,
    timers,
    setTranscript: (text, at) => transcripts.push([text, at]),
    connect,
  };
  const view = renderHook((p: InboxDeps) => useInbox(p), { initialProps: props });
  const rerender = (patch: Partial<InboxDeps>) => view.rerender(Object.assign(props, patch) && { ...props });
  return { view, rerender, sources, transcripts, last: () => sources[sources.length - 1] };
}

describe("useInbox", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a push becomes the transcript with a notice that goes after 6 s; an empty device reads phone", () => {
    const h = inboxHarness();
    act(() => h.last().emit("inbox", frame("  first  ")));
    expect(h.transcripts).toEqual([["first", "2026-01-01T10:00:00Z"]]);
    expect(h.view.result.current.inboxNoticeDevice).toBe("Pixel");
    act(() => void vi.advanceTimersByTime(4000));
    act(() => h.last().emit("inbox", frame("second", "")));
    expect(h.view.result.current.inboxNoticeDevice).toBe("phone");
    act(() => void vi.advanceTimersByTime(INBOX_NOTICE_MS - 1));
    expect(h.view.result.current.inboxNoticeDevice).toBe("phone");
    act(() => void vi.advanceTimersByTime(1));
    expect(h.view.result.current.inboxNoticeDevice).toBeNull();
  });

  it("during a recording only the latest push waits and is shown when it ends", () => {
    const h = inboxHarness();
    h.rerender({ recording: true });
    act(() => {
      h.last().emit("inbox", frame("one"));
      h.last().emit("inbox", frame("two"));
    });
    expect(h.transcripts).toEqual([]);
    h.rerender({ recording: false });
    expect(h.transcripts.map(([t]) => t)).toEqual(["two"]);
  });

  it("a token change closes the old stream and opens one with the new token; sign-out leaves none", () => {
    const h = inboxHarness();
    act(() => h.last().emit("inbox", frame("x")));
    h.rerender({ sessionToken: "tok2" });
    expect(h.sources).toHaveLength(2);
    expect(h.sources[0].closed).toBe(true);
    expect(h.last().url).toContain("token=tok2");
    expect(h.view.result.current.inboxNoticeDevice).toBeNull();
    h.rerender({ sessionToken: "" });
    expect(h.last().closed).toBe(true);
    expect(h.sources).toHaveLength(2);
  });
});

function jsonResponse(body: unknown, status = 200) {
  return Promise.resolve(new Response(JSON.stringify(body), { status }));
}

describe("TelegramLinkPanel", () => {
  afterEach(() => vi.useRealTimers());

  it("asks for sign-in without a token", () => {
    render(<TelegramLinkPanel backendUrl="http://127.0.0.1:9" sessionToken="" fetchImpl={() => Promise.reject(new Error("no"))} />);
    expect(screen.getByText("Sign in required")).toBeTruthy();
  });

  it("links with a code, polls until the bot confirms, then unlinks", async () => {
    vi.useFakeTimers();
    let linked = false;
    const calls: string[] = [];
    const fetchImpl = (url: string, init?: RequestInit) => {
      const key = `${init?.method ?? "GET"} ${new URL(url).pathname}`;
      calls.push(key);
      if (key === "GET /api/telegram/link/status")
        return jsonResponse(linked ? { linked: true, tg_username: "ann", linked_at: "not a date", last_used_at: "2026-01-02T08:00:00Z" } : { linked: false });
      if (key === "POST /api/telegram/link/code") return jsonResponse({ code: "K7", expires_at: "2026-01-01T10:10:00Z" });
      return jsonResponse({ was_linked: true });
    };
    render(<TelegramLinkPanel backendUrl="http://127.0.0.1:9" sessionToken="t" fetchImpl={fetchImpl} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText("Not linked")).toBeTruthy();
    await act(async () => {
      screen.getByRole("button", { name: "Link to Telegram" }).click();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByLabelText("Send this command to the bot").textContent).toBe("/link K7");
    expect(screen.getByText(/Expires in 10 minutes\./)).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(calls.filter((c) => c.startsWith("GET"))).toHaveLength(2);
    linked = true;
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(screen.getByText("Linked as @ann")).toBeTruthy();
    expect(screen.getByText("not a date")).toBeTruthy(); // an unparsable time is shown as it is
    await act(async () => {
      screen.getByRole("button", { name: "Unlink" }).click();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole("button", { name: "Link to Telegram" })).toBeTruthy();
  });

  it("Unlink is busy while its request runs: a double click sends one request", async () => {
    const deletes: Array<() => void> = [];
    const fetchImpl = (_url: string, init?: RequestInit) => {
      if (init?.method === "DELETE") return new Promise<Response>((resolve) => deletes.push(() => resolve(new Response(JSON.stringify({ was_linked: true }), { status: 200 }))));
      return jsonResponse({ linked: true, linked_at: "2026-01-01T00:00:00Z" });
    };
    render(<TelegramLinkPanel backendUrl="http://127.0.0.1:9" sessionToken="t" fetchImpl={fetchImpl} />);
    const unlink = (await screen.findByRole("button", { name: "Unlink" })) as HTMLButtonElement;
    act(() => {
      unlink.click();
      unlink.click();
    });
    expect(deletes).toHaveLength(1);
    expect(unlink.disabled).toBe(true);
    await act(async () => deletes[0]());
    expect(await screen.findByRole("button", { name: "Link to Telegram" })).toBeTruthy();
  });

  it("stops polling ten minutes after the code was shown and keeps the code", async () => {
    vi.useFakeTimers();
    let statusCalls = 0;
    const fetchImpl = (_url: string, init?: RequestInit) => {
      if ((init?.method ?? "GET") === "GET") {
        statusCalls++;
        return jsonResponse({ linked: false });
      }
      return jsonResponse({ code: "K8", expires_at: "x", ttl_minutes: 15 });
    };
    render(<TelegramLinkPanel backendUrl="http://127.0.0.1:9" sessionToken="t" fetchImpl={fetchImpl} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(async () => {
      screen.getByRole("button", { name: "Link to Telegram" }).click();
      await vi.advanceTimersByTimeAsync(0);
    });
    await act(() => vi.advanceTimersByTimeAsync(600000));
    const atLimit = statusCalls;
    await act(() => vi.advanceTimersByTimeAsync(60000));
    expect(statusCalls).toBe(atLimit);
    expect(screen.getByText(/Expires in 15 minutes/)).toBeTruthy();
  });

  it("shows only its fixed message on failure, and drops answers started before a token change", async () => {
    let release: (r: Response) => void = () => {};
    const fetchImpl = (_url: string, init?: RequestInit) => {
      const auth = new Headers(init?.headers).get("Authorization");
      if (auth === "Bearer old") return new Promise<Response>((r) => (release = r));
      return Promise.resolve(new Response("x".repeat(300), { status: 500 }));
    };
    const view = render(<TelegramLinkPanel backendUrl="http://127.0.0.1:9" sessionToken="old" fetchImpl={fetchImpl} />);
    view.rerender(<TelegramLinkPanel backendUrl="http://127.0.0.1:9" sessionToken="new" fetchImpl={fetchImpl} />);
    await screen.findByRole("alert");
    expect(screen.getByRole("alert").textContent).toBe("Couldn't load Telegram link status.");
    await act(async () => release(new Response(JSON.stringify({ linked: true, linked_at: "2026-01-01T00:00:00Z" }), { status: 200 })));
    expect(screen.queryByText("Linked")).toBeNull();
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });
});
