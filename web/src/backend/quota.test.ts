import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fetchUsage, readQuota } from "./quota";
import { startTestServer, type TestServer } from "./testServer";

describe("readQuota", () => {
  it.each([
    [{ plan: "pro", quota_seconds: 600, used_seconds_this_month: 5, used_seconds_today: 1 }, { plan: "pro", quota_seconds: 600, used_seconds_this_month: 5, used_seconds_today: 1 }],
    [{ plan: 3, quota_seconds: 0, used_seconds_this_month: 0 }, { plan: null, quota_seconds: 0, used_seconds_this_month: 0, used_seconds_today: null }],
    [{ quota_seconds: "600", used_seconds_this_month: 0 }, null],
    [{ quota_seconds: 600 }, null],
    [[], null],
    [null, null],
  ])("%j", (body, quota) => expect(readQuota(body)).toEqual(quota));
});

describe("fetchUsage", () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startTestServer();
  });
  afterAll(() => server.close());

  it("cuts trailing slashes and sends the bearer token", async () => {
    server.reply("GET /api/me", { body: { quota_seconds: 60, used_seconds_this_month: 0 } });
    const answer = await fetchUsage({ backendUrl: `${server.url}//`, token: " tok " });
    expect(answer).toEqual({ ok: true, quota: { plan: null, quota_seconds: 60, used_seconds_this_month: 0, used_seconds_today: null } });
    expect([server.log.at(-1)!.path, server.log.at(-1)!.headers.authorization]).toEqual(["/api/me", "Bearer tok"]);
  });

  it("a 2xx with an unreadable body still counts as confirmed, without a quota", async () => {
    server.reply("GET /api/me", { raw: "not json" });
    expect(await fetchUsage({ backendUrl: server.url, token: "tok" })).toEqual({ ok: true, quota: null });
  });

  it.each([
    ["a non-2xx answer", () => server.url, 401],
    ["a backend that is down", () => "http://127.0.0.1:9", 0],
  ])("%s is not confirmed", async (_name, url, status) => {
    if (status) server.reply("GET /api/me", { status, body: {} });
    expect(await fetchUsage({ backendUrl: url(), token: "tok" })).toEqual({ ok: false });
  });

  it("never sends the token over plain http to another machine", async () => {
    let called = false;
    const answer = await fetchUsage({
      backendUrl: "http://backend.example",
      token: "tok",
      fetchImpl: async () => {
        called = true;
        return new Response("{}");
      },
    });
    expect([answer, called]).toEqual([{ ok: false }, false]);
  });
});
