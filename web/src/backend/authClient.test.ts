import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  createAuthClient,
  normalizeEmail,
  normalizeInviteCode,
  readDeviceList,
  readRegistration,
  readSessionContext,
  registrationPlatform,
} from "./authClient";
import { startTestServer, type TestServer } from "./testServer";

const contextJson = {
  user: { id: " u1 ", email: " Ann@Example.COM " },
  device: { id: "d1", name: "Murvo desktop", platform: "linux" },
  session: { id: "s1", expires_at: "2030-01-01T00:00:00Z" },
};

describe("e-mail and invite normalising", () => {
  it.each([
    ["  Ann@Example.COM ", "ann@example.com"],
    ["a@b", "a@b"],
  ])("%j -> %j", (input, email) => expect(normalizeEmail(input)).toBe(email));
  it.each([
    ["", "email must be a non-empty string"],
    [null, "email must be a non-empty string"],
    ["@example.com", "email must be valid"],
    ["ann@", "email must be valid"],
    ["ann.example.com", "email must be valid"],
  ])("%j fails with %j", (input, message) => expect(() => normalizeEmail(input)).toThrow(message));
  it.each([
    ["  BETA-1 ", "BETA-1"],
    ["   ", undefined],
    ["", undefined],
    [undefined, undefined],
  ])("invite %j -> %j", (input, code) => expect(normalizeInviteCode(input)).toBe(code));
});

describe("registrationPlatform", () => {
  it.each([
    ["MacIntel", "mac"],
    ["Win32", "windows"],
    ["Linux x86_64", "linux"],
    ["darwin-win", "windows"],
    ["unknown", "unknown"],
    ["", "unknown"],
  ])("%j -> %s", (text, platform) => expect(registrationPlatform(text)).toBe(platform));
});

describe("strict readers", () => {
  it("reads a session context, trimming and lower-casing", () => {
    expect(readSessionContext(contextJson)).toEqual({
      user: { id: "u1", email: "ann@example.com" },
      device: { id: "d1", name: "Murvo desktop", platform: "linux" },
      session: { id: "s1", expiresAt: "2030-01-01T00:00:00Z" },
    });
    const noExpiry = readSessionContext({ ...contextJson, session: { id: "s1", expires_at: "  " } });
    expect(noExpiry.session).toEqual({ id: "s1" });
  });

  it.each([
    ["not an object", [], "auth response must be an object"],
    ["user id", { ...contextJson, user: { email: "a@b" } }, "user.id must be a non-empty string"],
    ["email", { ...contextJson, user: { id: "u", email: "a@" } }, "email must be valid"],
    ["device id", { ...contextJson, device: { name: "n", platform: "p" } }, "device.id must be a non-empty string"],
    ["device name", { ...contextJson, device: { id: "d", name: " ", platform: "p" } }, "device.name must be a non-empty string"],
    ["device platform", { ...contextJson, device: { id: "d", name: "n" } }, "device.platform must be a non-empty string"],
    ["session id", { ...contextJson, session: {} }, "session.id must be a non-empty string"],
  ])("session reader: %s", (_name, body, message) => expect(() => readSessionContext(body)).toThrow(message));

  it.each([
    ["verification", { status: "verification_required", email: " A@B.c ", session_token: " p1 " }, { kind: "verification_required", email: "a@b.c", sessionToken: "p1" }],
  ])("registration: %s", (_name, body, result) => expect(readRegistration(body)).toEqual(result));

  it.each([
    ["not an object", "x", "login response must be an object"],
    ["verification without token", { status: "verification_required", email: "a@b" }, "session_token must be a non-empty string"],
    ["signed in without token", { ...contextJson }, "session_token must be a non-empty string"],
    ["signed in without user", { session_token: "t" }, "user.id must be a non-empty string"],
  ])("registration fails: %s", (_name, body, message) => expect(() => readRegistration(body)).toThrow(message));

  it("reads devices: only a boolean true is current, a blank revoked_at is null", () => {
    const devices = readDeviceList({
      devices: [
        { id: "a", name: "A", platform: "linux", created_at: "t1", revoked_at: "  ", current: "true" },
        { id: "b", name: "B", platform: "win", created_at: "t2", revoked_at: " t3 ", current: true },
      ],
    });
    expect(devices.map((d) => [d.revokedAt, d.current])).toEqual([
      [null, false],
      ["t3", true],
    ]);
  });

  it.each([
    [[], "device list response must be an object"],
    [{ devices: {} }, "devices must be an array"],
    [{ devices: [1] }, "devices[0] must be an object"],
    [{ devices: [{ id: "a", name: "A", platform: "p", created_at: "t" }, { id: "b", name: "B", platform: "p" }] }, "devices[1].created_at must be a non-empty string"],
    [{ devices: [{ name: "A", platform: "p", created_at: "t" }] }, "devices[0].id must be a non-empty string"],
  ])("device list fails: %j", (body, message) => expect(() => readDeviceList(body)).toThrow(message));
});

describe("authClient over HTTP", () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startTestServer();
  });
  afterAll(() => server.close());
  beforeEach(() => server.log.splice(0));

  it("registers with the normalised e-mail, the platform and no blank invite code", async () => {
    server.reply("POST /api/auth/devices/register", { body: { status: "verification_required", email: "ann@example.com", session_token: "pending-1" } });
    const client = createAuthClient({ backendUrl: `${server.url}//`, userAgentPlatform: "Linux x86_64" });
    const result = await client.registerDevice({ email: " ANN@example.com ", deviceName: "Desk", inviteCode: "   " });
    expect(result).toEqual({ kind: "verification_required", email: "ann@example.com", sessionToken: "pending-1" });
    const [req] = server.log;
    expect(req.path).toBe("/api/auth/devices/register");
    expect(req.headers["content-type"]).toBe("application/json");
    expect(req.headers.authorization).toBeUndefined();
    expect(JSON.parse(req.body)).toEqual({ email: "ann@example.com", device_name: "Desk", platform: "linux" });
  });

  it("sends a non-blank invite code trimmed", async () => {
    server.reply("POST /api/auth/devices/register", { body: { ...contextJson, session_token: "tok" } });
    const client = createAuthClient({ backendUrl: server.url });
    const result = await client.registerDevice({ email: "a@b", deviceName: "D", inviteCode: " CODE " });
    expect(result.kind).toBe("signed_in");
    expect(JSON.parse(server.log[0].body).invite_code).toBe("CODE");
  });

  it("verifies, lists and revokes with the bearer header", async () => {
    server.reply("GET /api/auth/session", { body: contextJson });
    server.reply("GET /api/auth/devices", { body: { devices: [] } });
    server.reply("POST /api/auth/session/revoke", { body: { ok: true } });
    const client = createAuthClient({ backendUrl: server.url });
    await client.verifySession(" tok ");
    await client.listDevices("tok");
    await client.revokeSession("tok");
    expect(server.log.map((r) => [r.method, r.path, r.headers.authorization])).toEqual([
      ["GET", "/api/auth/session", "Bearer tok"],
      ["GET", "/api/auth/devices", "Bearer tok"],
      ["POST", "/api/auth/session/revoke", "Bearer tok"],
    ]);
  });

  it.each([
    ["verifySession", "GET /api/auth/session", "Session verification failed (401)"],
    ["listDevices", "GET /api/auth/devices", "Device list failed (500)"],
    ["revokeSession", "POST /api/auth/session/revoke", "Session revocation failed (404)"],
  ] as const)("%s names its action in errors", async (op, route, message) => {
    const status = Number(/\((\d+)\)/.exec(message)![1]);
    server.reply(route, { status, body: { detail: "x" } });
    const client = createAuthClient({ backendUrl: server.url });
    await expect(client[op]("tok")).rejects.toThrow(message);
  });

  it("a reader fault after a 2xx fails the call", async () => {
    server.reply("GET /api/auth/session", { body: { user: { id: "u" } } });
    await expect(createAuthClient({ backendUrl: server.url }).verifySession("tok")).rejects.toThrow("email must be a non-empty string");
  });

  it("makes no request for a blank token", async () => {
    await expect(createAuthClient({ backendUrl: server.url }).listDevices("  ")).rejects.toThrow("sessionToken must be a non-empty string");
    expect(server.log).toHaveLength(0);
  });

  it("gives up on a backend that never answers", async () => {
    server.reply("GET /api/auth/session", { hang: true });
    const client = createAuthClient({ backendUrl: server.url, timeoutMs: 50 });
    await expect(client.verifySession("tok")).rejects.toThrow("Session verification timed out");
  });

  it("refuses a plain-http backend on another host at creation", () => {
    expect(() => createAuthClient({ backendUrl: "http://example.com" })).toThrow("backendUrl must be an absolute http(s) URL");
  });
});
