import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  backendReachable,
  backendReadiness,
  blockingConditions,
  classifyEnvironment,
  createReadinessChecker,
  createReadinessClient,
  isDurablePersistence,
  readReadiness,
  type ReadinessClient,
  type ReadinessResponse,
} from "./readiness";
import { createReadinessRequestGuard } from "./requestGuards";
import { startTestServer, type TestServer } from "./testServer";

export function readyJson(): Record<string, any> {
  return {
    ok: true,
    service: "murvo-backend",
    environment: "production",
    auth: { device_sessions_required_for_transcribe: true, legacy_desktop_token_enabled: false, beta_invite_required: false },
    providers: { transcription_configured: true, transform_configured: true },
    persistence: { auth: "postgres", history: "postgres", settings: "postgres", audio_storage: "none" },
    privacy: { history_retention_days: 14, raw_audio_storage_enabled: false },
    quota: { enabled: true, max_requests: 60, window_seconds: 60, max_tracked_owners: 1000 },
    cors: { restricted_origins: true },
  };
}

function withChange(change: (j: Record<string, any>) => void) {
  const j = readyJson();
  change(j);
  return j;
}

describe("readReadiness", () => {
  it("reads every field, trimming texts", () => {
    const r = readReadiness(withChange((j) => (j.environment = "  Production ")));
    expect(r.environment).toBe("Production");
    expect(r.persistence.audioStorage).toBe("none");
    expect(r.quota.maxTrackedOwners).toBe(1000);
  });

  it.each([
    ["not an object", () => [], "readiness response must be an object"],
    ["sections before fields", () => withChange((j) => (delete j.cors, delete j.ok)), "cors must be an object"],
    ["section order", () => withChange((j) => ((j.quota = 1), (j.auth = null))), "auth must be an object"],
    ["ok first", () => withChange((j) => ((j.ok = "yes"), (j.service = ""))), "ok must be a boolean"],
    ["service", () => withChange((j) => (j.service = "  ")), "service must be a non-empty string"],
    ["environment", () => withChange((j) => delete j.environment), "environment must be a non-empty string"],
    ["auth field", () => withChange((j) => (j.auth.legacy_desktop_token_enabled = 0)), "auth.legacy_desktop_token_enabled must be a boolean"],
    ["provider field", () => withChange((j) => delete j.providers.transform_configured), "providers.transform_configured must be a boolean"],
    ["persistence field", () => withChange((j) => (j.persistence.audio_storage = "")), "persistence.audio_storage must be a non-empty string"],
    ["fractional days", () => withChange((j) => (j.privacy.history_retention_days = 1.5)), "privacy.history_retention_days must be a non-negative integer"],
    ["negative days", () => withChange((j) => (j.privacy.history_retention_days = -1)), "privacy.history_retention_days must be a non-negative integer"],
    ["quota number as text", () => withChange((j) => (j.quota.max_requests = "60")), "quota.max_requests must be a non-negative integer"],
    ["cors last", () => withChange((j) => (j.cors.restricted_origins = null)), "cors.restricted_origins must be a boolean"],
  ])("%s", (_name, body, message) => expect(() => readReadiness(body())).toThrow(message));
});

describe("judgement", () => {
  it.each([
    ["memory", false],
    ["In-Memory", false],
    [" DISABLED ", false],
    ["sqlite", true],
    ["local-temporary", true],
  ])("durable %j -> %s", (value, durable) => expect(isDurablePersistence(value)).toBe(durable));

  it.each([
    [" Production ", "production"],
    ["prod", "custom"],
    ["Staging", "staging"],
    ["test", "test"],
    ["development", "development"],
  ])("environment %j -> %s", (value, cls) => expect(classifyEnvironment(value)).toBe(cls));

  const read = (change: (j: Record<string, any>) => void) => readReadiness(withChange(change));
  it.each([
    ["everything met", () => {}, []],
    ["transform not configured is fine", (j: any) => (j.providers.transform_configured = false), []],
    ["not ok", (j: any) => (j.ok = false), ["error.readiness.not_ready"]],
    ["device sessions not required", (j: any) => (j.auth.device_sessions_required_for_transcribe = false), ["error.readiness.device_session_not_required"]],
    ["legacy token", (j: any) => (j.auth.legacy_desktop_token_enabled = true), ["error.readiness.legacy_token_enabled"]],
    ["no transcription", (j: any) => (j.providers.transcription_configured = false), ["error.readiness.transcription_not_configured"]],
    ["open cors", (j: any) => (j.cors.restricted_origins = false), ["error.readiness.cors_unrestricted"]],
    ["production memory", (j: any) => (j.persistence.history = "In-Memory"), ["error.readiness.production_persistence"]],
    ["custom env memory is fine", (j: any) => ((j.environment = "prod"), (j.persistence.auth = "memory"), (j.quota.enabled = false)), []],
    ["production quota off", (j: any) => (j.quota.enabled = false), ["error.readiness.production_quota"]],
    ["production zero window", (j: any) => (j.quota.window_seconds = 0), ["error.readiness.production_quota"]],
    ["staging zero quota is fine", (j: any) => ((j.environment = "staging"), (j.quota.max_requests = 0)), []],
    ["retention 0 reads but blocks", (j: any) => (j.privacy.history_retention_days = 0), ["error.readiness.history_retention"]],
  ])("%s", (_name, change, keys) => expect(blockingConditions(read(change))).toEqual(keys));

  it("turns report and failure into the gate's verdict and the room's reachability", () => {
    const ok = readReadiness(readyJson());
    const blocked = readReadiness(withChange((j) => (j.ok = false)));
    expect([backendReadiness(null, false), backendReadiness(ok, false), backendReadiness(blocked, false), backendReadiness(ok, true)]).toEqual([
      "unknown",
      "ready",
      "failed",
      "failed",
    ]);
    expect([backendReachable(null, false), backendReachable(blocked, false), backendReachable(null, true)]).toEqual([undefined, true, false]);
  });
});

describe("readinessClient", () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startTestServer();
  });
  afterAll(() => server.close());

  it("GETs /ready without authorisation and reads the reply", async () => {
    server.reply("GET /ready", { body: readyJson() });
    const r = await createReadinessClient({ backendUrl: `${server.url}/` }).getReadiness();
    expect(r.ok).toBe(true);
    const req = server.log.at(-1)!;
    expect([req.path, req.headers.authorization]).toEqual(["/ready", undefined]);
  });

  it("fails through the status table", async () => {
    server.reply("GET /ready", { status: 503, body: {} });
    await expect(createReadinessClient({ backendUrl: server.url }).getReadiness()).rejects.toThrow(
      "The service is temporarily unavailable. Please try again later.",
    );
  });
});

describe("checkReadiness", () => {
  function deferred<T>() {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
    return { promise, resolve, reject };
  }

  function setup() {
    const calls: Array<ReturnType<typeof deferred<ReadinessResponse>>> = [];
    const client: ReadinessClient = {
      getReadiness: () => {
        const d = deferred<ReadinessResponse>();
        calls.push(d);
        return d.promise;
      },
    };
    const state = { url: "https://a.example", report: null as ReadinessResponse | null, failed: false };
    const guard = createReadinessRequestGuard();
    const checker = createReadinessChecker({
      guard,
      getClient: () => client,
      getBackendUrl: () => state.url,
      setReadinessFailed: (f) => (state.failed = f),
      setReadinessReport: (r) => (state.report = r),
    });
    return { calls, state, guard, checker };
  }

  it("a slow older check resolving last changes nothing", async () => {
    const { calls, state, checker } = setup();
    const first = checker.check();
    const second = checker.check();
    const newer = readReadiness(withChange((j) => (j.service = "newer")));
    calls[1].resolve(newer);
    expect(await second).toBe("answered");
    calls[0].reject(new Error("network down"));
    expect(await first).toBe("superseded");
    expect(state).toMatchObject({ report: newer, failed: false });
  });

  it("a result for an old backend URL is dropped", async () => {
    const { calls, state, guard, checker } = setup();
    const run = checker.check();
    state.url = "https://b.example";
    guard.invalidate();
    calls[0].resolve(readReadiness(readyJson()));
    expect(await run).toBe("superseded");
    expect(state).toMatchObject({ report: null, failed: false });
  });

  it("a failure of the current check clears the report and marks it failed", async () => {
    const { calls, state, checker } = setup();
    state.report = readReadiness(readyJson());
    const run = checker.check();
    calls[0].reject(new Error("x"));
    expect(await run).toBe("failed");
    expect(state).toMatchObject({ report: null, failed: true });
  });
});
