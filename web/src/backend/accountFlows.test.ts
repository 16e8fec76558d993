import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createAuthClient, type DeviceRecord, type PendingVerification, type SessionContext } from "./authClient";
import {
  RESTORE_EXPIRED_MESSAGE,
  REVOKE_FAILED_MESSAGE,
  checkEmailMessage,
  createAccountFlows,
  startVerificationPolling,
  type AccountPort,
} from "./accountFlows";
import { fetchUsage } from "./quota";
import { createAccountRequestGuard, createAuthRequestGuard } from "./requestGuards";
import { createKeychainAdapter, createSessionTokenStore } from "./sessionToken";
import { startTestServer, type Reply, type TestServer } from "./testServer";

const contextJson = {
  user: { id: "u1", email: "ann@example.com" },
  device: { id: "d1", name: "Murvo desktop", platform: "linux" },
  session: { id: "s1" },
};
const devicesJson = { devices: [{ id: "d1", name: "Murvo desktop", platform: "linux", created_at: "t", current: true }] };

function harness(backendUrl: () => string, keychain: { token: string }) {
  const state = {
    sessionToken: "",
    verifiedSessionToken: "",
    sessionContext: null as SessionContext | null,
    devices: [] as DeviceRecord[],
    pending: null as PendingVerification | null,
    authBusy: false,
    authMessage: null as string | null,
    inviteCode: "code",
    deferred: false,
    recording: false,
    signedInWith: [] as string[],
    extrasCleared: 0,
  };
  const invoke = async (cmd: string, args?: Record<string, unknown>) => {
    if (cmd === "murvo_secure_session_load") return keychain.token;
    if (cmd === "murvo_secure_session_save") keychain.token = String(args?.token);
    if (cmd === "murvo_secure_session_clear") keychain.token = "";
    return null;
  };
  const port: AccountPort = {
    getAuthClient: () => createAuthClient({ backendUrl: backendUrl(), userAgentPlatform: "Linux" }),
    getBackendUrl: backendUrl,
    getSessionToken: () => state.sessionToken,
    getVerifiedSessionToken: () => state.verifiedSessionToken,
    getPendingVerification: () => state.pending,
    isAuthBusy: () => state.authBusy,
    isRecording: () => state.recording,
    setSessionToken: (t) => (state.sessionToken = t),
    setVerifiedSessionToken: (t) => (state.verifiedSessionToken = t),
    setSessionContext: (c) => (state.sessionContext = c),
    setDevices: (d) => (state.devices = d),
    setPendingVerification: (p) => (state.pending = p),
    setAuthBusy: (b) => (state.authBusy = b),
    setAuthMessage: (m) => (state.authMessage = m),
    setInviteCode: (c) => (state.inviteCode = c),
    setRestoreDeferred: (d) => (state.deferred = d),
    afterSignIn: (t) => void state.signedInWith.push(t),
    clearAccountExtras: () => void state.extrasCleared++,
  };
  const tokenStore = createSessionTokenStore({ secureAdapter: createKeychainAdapter({ invoke: invoke as never, secureStorageAvailable: true }) });
  const flows = createAccountFlows({
    port,
    authGuard: createAuthRequestGuard(),
    accountGuard: createAccountRequestGuard(),
    tokenStore,
    fetchUsage,
  });
  return { state, flows, port };
}

describe("account flows against a real HTTP backend", () => {
  let server: TestServer;
  let url: string;
  beforeAll(async () => {
    server = await startTestServer();
  });
  afterAll(() => server.close());
  beforeEach(() => {
    url = server.url;
    server.log.splice(0);
    server.reply("GET /api/auth/session", { body: contextJson });
    server.reply("GET /api/auth/devices", { body: devicesJson });
  });

  it("restores a stored token: both tokens, context and devices", async () => {
    const keychain = { token: " stored " };
    const { state, flows } = harness(() => url, keychain);
    expect(await flows.restoreSession()).toBe(true);
    expect(state).toMatchObject({ sessionToken: "stored", verifiedSessionToken: "stored", authBusy: false, deferred: false, signedInWith: ["stored"] });
    expect(state.devices).toHaveLength(1);
    expect(server.log.map((r) => r.headers.authorization)).toEqual(["Bearer stored", "Bearer stored"]);
  });

  it("ends without a request when nothing is stored", async () => {
    const { state, flows } = harness(() => url, { token: "" });
    expect(await flows.restoreSession()).toBe(true);
    expect(server.log).toHaveLength(0);
    expect(state.sessionContext).toBeNull();
  });

  it.each([[401], [403]])("a %i clears the stored token and shows the expiry message", async (status) => {
    server.reply("GET /api/auth/session", { status, body: {} });
    const keychain = { token: "stored" };
    const { state, flows } = harness(() => url, keychain);
    await flows.restoreSession();
    expect(keychain.token).toBe("");
    expect(state).toMatchObject({ sessionToken: "", authMessage: RESTORE_EXPIRED_MESSAGE, deferred: false, authBusy: false });
  });

  it.each<[string, () => string, number | string | undefined]>([
    ["backend down", () => "http://127.0.0.1:9", undefined],
    ["backend error", () => server.url, 503],
    ["device list fails", () => server.url, "devices"],
  ])("%s keeps the stored token and defers the check", async (_name, target, failure) => {
    if (failure === 503) server.reply("GET /api/auth/session", { status: 503, body: {} });
    if (failure === "devices") server.reply("GET /api/auth/devices", { status: 500, body: {} });
    url = target();
    const keychain = { token: "stored" };
    const { state, flows } = harness(() => url, keychain);
    expect(await flows.restoreSession()).toBe(true);
    expect(keychain.token).toBe("stored");
    expect(state).toMatchObject({ sessionToken: "stored", verifiedSessionToken: "", sessionContext: null, deferred: true, authMessage: null, authBusy: false });
    // the next try, with the backend back, signs in
    url = server.url;
    server.reply("GET /api/auth/session", { body: contextJson });
    server.reply("GET /api/auth/devices", { body: devicesJson });
    await flows.restoreSession();
    expect(state).toMatchObject({ verifiedSessionToken: "stored", deferred: false });
  });

  it("a backend that never answers ends the restore at its time limit, keeping the token", async () => {
    server.reply("GET /api/auth/session", { hang: true });
    const { state, port } = harness(() => url, { token: "" });
    // the restore's own limit fires when the test says so
    const limit: Array<() => void> = [];
    const timers = { setTimeout: (fn: () => void) => (limit.push(fn), limit.length), clearTimeout: () => {} };
    const tokenStore = createSessionTokenStore({});
    await tokenStore.save("stored");
    const flows = createAccountFlows({ port, authGuard: createAuthRequestGuard(), accountGuard: createAccountRequestGuard(), tokenStore, fetchUsage, timers });
    const run = flows.restoreSession();
    await vi.waitFor(() => expect(server.log.some((r) => r.path === "/api/auth/session")).toBe(true));
    limit.forEach((fn) => fn());
    expect(await run).toBe(true);
    expect(state).toMatchObject({ sessionToken: "stored", deferred: true, authBusy: false });
    expect(await tokenStore.load()).toBe("stored");
  });

  it("a restore superseded by a newer one changes nothing", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    server.reply("GET /api/auth/session", { hang: true });
    const { state, flows } = harness(() => url, { token: "stored" });
    const first = flows.restoreSession();
    await vi.waitFor(() => expect(server.log).toHaveLength(1));
    server.reply("GET /api/auth/session", { body: contextJson });
    const second = flows.restoreSession();
    release();
    await gate;
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(state.signedInWith).toEqual(["stored"]);
  });

  it("sign-in by e-mail, then the confirmation probe signs in and saves the token to the keychain", async () => {
    server.reply("POST /api/auth/devices/register", { body: { status: "verification_required", email: "ann@example.com", session_token: "pending-tok" } });
    let probes = 0;
    server.reply("GET /api/me", (): Reply => (++probes < 3 ? { status: 401, body: {} } : { body: { quota_seconds: 0, used_seconds_this_month: 0 } }));
    const keychain = { token: "" };
    const { state, flows } = harness(() => url, keychain);
    await flows.signIn({ email: " Ann@Example.com", deviceName: "Murvo desktop", inviteCode: "" });
    expect(state.pending).toEqual({ email: "ann@example.com", sessionToken: "pending-tok" });
    expect(state.authMessage).toBe(checkEmailMessage("ann@example.com"));
    expect(keychain.token).toBe("");

    const queue: Array<() => void> = [];
    const timers = { setTimeout: (fn: () => void) => (queue.push(fn), queue.length), clearTimeout: () => {} };
    startVerificationPolling(state.pending!, (p) => flows.probeVerification(p), timers);
    for (let i = 0; i < 3; i++) {
      expect(queue).toHaveLength(1);
      // the scheduled probe resolves once its request and any confirmation are done
      await (queue.shift()! as unknown as () => Promise<void>)();
    }
    expect(queue).toHaveLength(0); // confirmed: no further probe
    expect(probes).toBe(3);
    expect(state).toMatchObject({ pending: null, sessionToken: "pending-tok", verifiedSessionToken: "pending-tok", inviteCode: "", authBusy: false });
    expect(keychain.token).toBe("pending-tok");
  });

  it("a confirmation that fails after /api/me answered is not the end: the next probe confirms", async () => {
    server.reply("POST /api/auth/devices/register", { body: { status: "verification_required", email: "ann@example.com", session_token: "pending-tok" } });
    server.reply("GET /api/me", { body: { quota_seconds: 0, used_seconds_this_month: 0 } });
    let checks = 0;
    server.reply("GET /api/auth/session", (): Reply => (++checks === 1 ? { status: 503, body: {} } : { body: contextJson }));
    const keychain = { token: "" };
    const { state, flows } = harness(() => url, keychain);
    await flows.signIn({ email: "ann@example.com", deviceName: "Murvo desktop", inviteCode: "" });
    const queue: Array<() => Promise<void>> = [];
    const timers = { setTimeout: (fn: () => void) => (queue.push(fn as () => Promise<void>), queue.length), clearTimeout: () => {} };
    startVerificationPolling(state.pending!, (p) => flows.probeVerification(p), timers);
    await queue.shift()!();
    expect(state.pending).not.toBeNull();
    expect(queue).toHaveLength(1);
    await queue.shift()!();
    expect(queue).toHaveLength(0);
    expect(checks).toBe(2);
    expect(state).toMatchObject({ pending: null, sessionToken: "pending-tok", verifiedSessionToken: "pending-tok" });
    expect(keychain.token).toBe("pending-tok");
  });

  it("a 2xx probe for a token that was replaced meanwhile does not confirm", async () => {
    server.reply("GET /api/me", { body: { quota_seconds: 0, used_seconds_this_month: 0 } });
    const { state, flows } = harness(() => url, { token: "" });
    state.pending = { email: "a@b", sessionToken: "new-tok" };
    expect(await flows.probeVerification({ email: "a@b", sessionToken: "old-tok" })).toBe(false);
    expect(state.sessionContext).toBeNull();
  });

  it("a direct sign-in sets both tokens; a registration failure shows the auth text", async () => {
    server.reply("POST /api/auth/devices/register", { body: { ...contextJson, session_token: "tok" } });
    const keychain = { token: "" };
    const { state, flows } = harness(() => url, keychain);
    await flows.signIn({ email: "ann@example.com", deviceName: "D", inviteCode: "x" });
    expect(state).toMatchObject({ sessionToken: "tok", verifiedSessionToken: "tok", authBusy: false });
    expect(keychain.token).toBe("tok");

    server.reply("POST /api/auth/devices/register", { status: 403, body: {} });
    await flows.signIn({ email: "ann@example.com", deviceName: "D", inviteCode: "" });
    expect(state.authMessage).toBe("Sign in again, then retry.");
  });

  it("a sign-in cancelled while registering leaves no trace", async () => {
    server.reply("POST /api/auth/devices/register", { hang: true });
    const { state, flows } = harness(() => url, { token: "" });
    const run = flows.signIn({ email: "ann@example.com", deviceName: "D", inviteCode: "" });
    await vi.waitFor(() => expect(server.log).toHaveLength(1));
    flows.cancelVerification();
    flows.dispose();
    await run;
    expect(state).toMatchObject({ authBusy: false, authMessage: null, pending: null });
  });

  it("sign-out without the backend still ends signed out, with the revocation text", async () => {
    const keychain = { token: "tok" };
    const { state, flows } = harness(() => url, keychain);
    await flows.restoreSession();
    url = "http://127.0.0.1:9";
    await flows.signOut();
    expect(keychain.token).toBe("");
    expect(state).toMatchObject({ sessionToken: "", verifiedSessionToken: "", sessionContext: null, authMessage: REVOKE_FAILED_MESSAGE, authBusy: false });
    expect(state.extrasCleared).toBe(1);
  });

  it("a typed token different from the verified one drops the verified session", async () => {
    const { state, flows } = harness(() => url, { token: "tok" });
    await flows.restoreSession();
    flows.applyTypedToken("tok ");
    expect(state.sessionContext).not.toBeNull();
    flows.applyTypedToken("other");
    expect(state).toMatchObject({ sessionToken: "other", verifiedSessionToken: "", sessionContext: null });
  });

  it("loads the quota for a token; a failure leaves none", async () => {
    server.reply("GET /api/me", { body: { plan: "free", quota_seconds: 600, used_seconds_this_month: 30, used_seconds_today: 90 } });
    const { flows } = harness(() => url, { token: "" });
    const sink = { quota: undefined as unknown, loading: [] as boolean[] };
    const target = { setQuota: (q: unknown) => (sink.quota = q), setQuotaLoading: (l: boolean) => void sink.loading.push(l) };
    await flows.loadQuota("tok", target, () => true);
    expect(sink.quota).toEqual({ plan: "free", quota_seconds: 600, used_seconds_this_month: 30, used_seconds_today: 90 });
    server.reply("GET /api/me", { body: { quota_seconds: "600", used_seconds_this_month: 0 } });
    await flows.loadQuota("tok", target, () => true);
    expect(sink.quota).toBeNull();
    expect(sink.loading).toEqual([true, false, true, false]);
  });
});
