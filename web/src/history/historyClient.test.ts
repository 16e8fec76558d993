import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startTestServer, type TestServer } from "../backend/testServer";
import { createHistoryClient, historyLimit, readHistoryClear, readHistoryPage } from "./historyClient";

const item = (over: Record<string, unknown> = {}) => ({
  id: "h1",
  job_id: "job-1",
  text: " hello ",
  mode: "clean",
  source: "desktop",
  created_at: "2026-01-02T03:04:05Z",
  ...over,
});

let server: TestServer;
beforeAll(async () => {
  server = await startTestServer();
});
afterAll(() => server.close());

describe("history requests", () => {
  it.each([
    [{ limit: 0 }, "limit=1"],
    [{ limit: 250 }, "limit=100"],
    [{ limit: 7.9 }, "limit=7"],
    [{ limit: Number.NaN }, "limit=50"],
    [{}, "limit=50"],
    [{ limit: 10, before: "   " }, "limit=10"],
    [{ limit: 10, before: " c/2&x " }, "limit=10&before=c%2F2%26x"],
  ])("listHistory %j asks for ?%s", async (query, search) => {
    server.reply("GET /api/desktop/history", { body: { items: [], next_cursor: null } });
    await createHistoryClient({ backendUrl: server.url + "/" }).listHistory(" tok ", query);
    const last = server.log.at(-1)!;
    expect(last.path).toBe(`/api/desktop/history?${search}`);
    expect(last.headers.authorization).toBe("Bearer tok");
  });

  it("deletes one item under its trimmed, encoded id and does not read a 2xx body", async () => {
    server.reply("DELETE /api/desktop/history/a%20b%2F..%252F", { status: 200, raw: "not json" });
    await createHistoryClient({ backendUrl: server.url }).deleteHistoryItem("tok", "  a b/..%2F ");
    expect(server.log.at(-1)!.method).toBe("DELETE");
    expect(server.log.at(-1)!.path).toBe("/api/desktop/history/a%20b%2F..%252F");
  });

  it("fails before any request on a blank id or token, and with the action name on a refusal", async () => {
    const client = createHistoryClient({ backendUrl: server.url });
    const before = server.log.length;
    await expect(client.deleteHistoryItem("tok", "  ")).rejects.toThrow("historyId must be a non-empty string");
    await expect(client.listHistory(" ", {})).rejects.toThrow("sessionToken must be a non-empty string");
    expect(server.log.length).toBe(before);
    server.reply("DELETE /api/desktop/history/gone", { status: 404, body: { detail: "not_found" } });
    await expect(client.deleteHistoryItem("tok", "gone")).rejects.toThrow("History delete failed (404)");
    server.reply("DELETE /api/desktop/history", { status: 500, body: {} });
    await expect(client.clearHistory("tok")).rejects.toThrow("History clear failed (500)");
  });

  it("clears everything and reads the count", async () => {
    server.reply("DELETE /api/desktop/history", { body: { ok: true, deleted: 3 } });
    expect(await createHistoryClient({ backendUrl: server.url }).clearHistory("tok")).toEqual({ deleted: 3 });
  });

  it.each([" ", "ftp://x", "http://example.com", "https://u:p@example.com"])("refuses the backend URL %j at creation", (url) => {
    expect(() => createHistoryClient({ backendUrl: url })).toThrow(/backendUrl must be/);
  });
});

describe("history readers", () => {
  it("a read gives up at its time limit; clearing and deleting wait for the backend's answer", async () => {
    // the time limits run out only when the test says so, while every request is still held
    const limits: Array<() => void> = [];
    const timers = { setTimeout: (fn: () => void) => limits.push(fn), clearTimeout: () => {} };
    const held: Array<(reply: Response) => void> = [];
    const fetchImpl = (_url: string, init?: RequestInit) =>
      new Promise<Response>((resolve, reject) => {
        held.push(resolve);
        init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    const client = createHistoryClient({ backendUrl: "http://127.0.0.1:9", fetchImpl, timers });
    const reply = (body: unknown) => new Response(JSON.stringify(body), { status: 200 });

    const list = client.listHistory("t");
    const clear = client.clearHistory("t");
    const remove = client.deleteHistoryItem("t", "h1");
    expect(held).toHaveLength(3);
    for (const expire of limits) expire();
    await expect(list).rejects.toThrow("History load timed out after 15 s");
    held[1](reply({ ok: true, deleted: 3 }));
    held[2](new Response(null, { status: 204 }));
    await expect(clear).resolves.toEqual({ deleted: 3 });
    await expect(remove).resolves.toBeUndefined();
  });

  it("reads a page: trimmed texts, language defaulting to auto, cursor or null", () => {
    const page = readHistoryPage({ items: [item(), item({ id: "h2", input_language: " he " })], next_cursor: "  " });
    expect(page.nextCursor).toBeNull();
    expect(page.items.map((i) => [i.id, i.text, i.language, i.jobId, i.createdAt])).toEqual([
      ["h1", "hello", "auto", "job-1", "2026-01-02T03:04:05Z"],
      ["h2", "hello", "he", "job-1", "2026-01-02T03:04:05Z"],
    ]);
    expect(readHistoryPage({ items: [], next_cursor: " c2 " }).nextCursor).toBe("c2");
  });

  it.each([
    [[], "history response must be an object"],
    [{ items: {} }, "history items must be an array"],
    [{ items: [item(), item({ job_id: " " })] }, "history item job_id must be a non-empty string"],
    [{ items: [item({ id: 7 })] }, "history item id must be a non-empty string"],
    [{ items: [item({ text: "" })] }, "history item text must be a non-empty string"],
    [{ items: [item({ mode: null })] }, "history item mode must be a non-empty string"],
    [{ items: [item({ source: undefined })] }, "history item source must be a non-empty string"],
    [{ items: [item({ created_at: " " })] }, "history item created_at must be a non-empty string"],
  ])("refuses %j", (body, message) => expect(() => readHistoryPage(body)).toThrow(message));

  it.each([
    [null, "history clear response must be an object"],
    [{ ok: "true", deleted: 1 }, "history clear ok must be true"],
    [{ ok: true, deleted: 2.5 }, "history clear deleted count must be a non-negative integer"],
    [{ ok: true, deleted: -1 }, "history clear deleted count must be a non-negative integer"],
    [{ ok: true }, "history clear deleted count must be a non-negative integer"],
  ])("refuses the clear reply %j", (body, message) => expect(() => readHistoryClear(body)).toThrow(message));

  it("clamps limits", () => expect([0, -5, 1, 99.99, 100, 101, Infinity].map(historyLimit)).toEqual([1, 1, 1, 99, 100, 100, 50]));
});
