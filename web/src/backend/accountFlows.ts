// The main window's account flows: restore at start, sign-in by e-mail link, waiting for the
// device confirmation, sign-out, usage quota. State lives in App; these read it through getters
// (mirrors) and write it through setters, and every late answer is dropped by the guards.
import type { AuthClient, DeviceRecord, PendingVerification, SessionContext } from "./authClient";
import { globalTimers, isRejectedCredential, toUserMessage } from "./http";
import type { TimerPair } from "../runtime/platform";
import type { QuotaInfo, UsageAnswer, UsageRequest } from "./quota";
import type { AccountRequestGuard, AuthRequestGuard } from "./requestGuards";
import { sessionPersistence, type SessionTokenStore } from "./sessionToken";

export const RESTORE_EXPIRED_MESSAGE = "Your saved sign-in expired. Send a new link to continue.";
export const REVOKE_FAILED_MESSAGE = "Murvo couldn't revoke the remote session. This device was signed out locally.";
export const RESTORE_TIMEOUT_MS = 15000;
export const VERIFICATION_PROBE_MS = 3500;

export const checkEmailMessage = (email: string) => `Check ${email} for the link that confirms this PC.`;

export interface AccountPort {
  getAuthClient(): AuthClient | null;
  getBackendUrl(): string;
  getSessionToken(): string;
  getVerifiedSessionToken(): string;
  getPendingVerification(): PendingVerification | null;
  isAuthBusy(): boolean;
  isRecording(): boolean;
  setSessionToken(token: string): void;
  setVerifiedSessionToken(token: string): void;
  setSessionContext(context: SessionContext | null): void;
  setDevices(devices: DeviceRecord[]): void;
  setPendingVerification(pending: PendingVerification | null): void;
  setAuthBusy(busy: boolean): void;
  setAuthMessage(message: string | null): void;
  setInviteCode(code: string): void;
  /** The saved session could not be checked because the backend was unreachable; the token is kept. */
  setRestoreDeferred(deferred: boolean): void;
  /** Signed in with this token: load the synced settings and refresh History. */
  afterSignIn(token: string): void;
  /** Signed out: stop the settings sync, drop History, clear the sync error and the history status. */
  clearAccountExtras(): void;
}

export interface AccountFlowDeps {
  port: AccountPort;
  authGuard: AuthRequestGuard;
  accountGuard: AccountRequestGuard;
  tokenStore: SessionTokenStore;
  fetchUsage: (request: UsageRequest) => Promise<UsageAnswer>;
  timers?: TimerPair;
}

export interface AccountFlows {
  /** Resolves true when the run ended (whatever its outcome), false when it was superseded. */
  restoreSession(isAlive?: () => boolean): Promise<boolean>;
  signIn(input: { email: string; deviceName: string; inviteCode: string }): Promise<void>;
  probeVerification(pending: PendingVerification): Promise<boolean>;
  checkVerificationNow(): Promise<void>;
  cancelVerification(): void;
  /** Resolves true only when the device is signed in with the token. */
  confirmDevice(token: string): Promise<boolean>;
  signOut(): Promise<void>;
  signOutLocally(): Promise<void>;
  applyTypedToken(token: string): void;
  retryKeychainSave(): Promise<void>;
  loadQuota(
    token: string,
    sink: { setQuota(q: QuotaInfo | null): void; setQuotaLoading(l: boolean): void },
    isAlive: () => boolean,
    signal?: AbortSignal,
  ): Promise<void>;
  /** Aborts running requests (the window goes away). */
  dispose(): void;
}

export function createAccountFlows(deps: AccountFlowDeps): AccountFlows {
  const { port, authGuard, accountGuard, tokenStore } = deps;
  const timers = deps.timers ?? globalTimers;
  let restoreController: AbortController | null = null;
  const inFlight = new Set<AbortController>();

  const client = (): AuthClient => {
    const c = port.getAuthClient();
    if (!c) throw new Error("backendUrl must be a non-empty string");
    return c;
  };

  function track(): AbortController {
    const controller = new AbortController();
    inFlight.add(controller);
    return controller;
  }
  const untrack = (controller: AbortController) => inFlight.delete(controller);

  function setBothTokens(token: string) {
    port.setSessionToken(token);
    port.setVerifiedSessionToken(token);
  }

  async function clearLocalSession() {
    await tokenStore.clear();
    setBothTokens("");
    accountGuard.invalidate();
    port.clearAccountExtras();
    port.setSessionContext(null);
    port.setPendingVerification(null);
    port.setDevices([]);
    port.setRestoreDeferred(false);
    port.setAuthBusy(false);
  }

  const saveIfCurrent = (id: number, token: string) =>
    sessionPersistence.saveTokenIfCurrent({
      requestId: id,
      token,
      isCurrent: (rid) => authGuard.isCurrent(rid),
      getLatestToken: () => port.getSessionToken(),
      save: (t) => tokenStore.save(t),
      clear: () => tokenStore.clear(),
    });

  const flows: AccountFlows = {
    async restoreSession(isAlive = () => true) {
      const id = authGuard.start();
      restoreController?.abort();
      const controller = new AbortController();
      restoreController = controller;
      // one limit over the whole run, so a silent backend cannot hold the splash
      const timer = timers.setTimeout(() => controller.abort(), RESTORE_TIMEOUT_MS);
      const current = () => isAlive() && authGuard.isCurrent(id);
      try {
        const token = await sessionPersistence.restoreSavedToken({
          requestId: id,
          isCurrent: () => current(),
          load: () => tokenStore.load(),
        });
        if (!current()) return false;
        if (token === "") return true;
        port.setAuthBusy(true);
        try {
          const auth = client();
          const context = await auth.verifySession(token, { signal: controller.signal });
          if (!current()) return false;
          const devices = await auth.listDevices(token, { signal: controller.signal });
          if (!current()) return false;
          setBothTokens(token);
          port.setSessionContext(context);
          port.setDevices(devices);
          port.setRestoreDeferred(false);
          port.afterSignIn(token);
        } catch (error) {
          if (!current()) return false;
          if (isRejectedCredential(error)) {
            await tokenStore.clear();
            accountGuard.invalidate();
            port.clearAccountExtras();
            setBothTokens("");
            port.setSessionContext(null);
            port.setDevices([]);
            port.setRestoreDeferred(false);
            port.setAuthMessage(RESTORE_EXPIRED_MESSAGE);
          } else {
            // the backend could not be asked: keep the stored token and try again later
            port.setSessionToken(token);
            port.setVerifiedSessionToken("");
            port.setSessionContext(null);
            port.setRestoreDeferred(true);
          }
        }
        if (current()) port.setAuthBusy(false);
        return current();
      } finally {
        timers.clearTimeout(timer);
        if (restoreController === controller) restoreController = null;
      }
    },

    async signIn(input) {
      const id = authGuard.start();
      port.setAuthBusy(true);
      port.setAuthMessage(null);
      const controller = track();
      try {
        const result = await client().registerDevice(
          { email: input.email, deviceName: input.deviceName, inviteCode: input.inviteCode },
          { signal: controller.signal },
        );
        if (!authGuard.isCurrent(id)) return;
        if (result.kind === "verification_required") {
          port.setPendingVerification({ email: result.email, sessionToken: result.sessionToken });
          port.setAuthMessage(checkEmailMessage(result.email));
        } else {
          if (!(await saveIfCurrent(id, result.sessionToken))) return;
          const token = result.sessionToken.trim();
          setBothTokens(token);
          port.setInviteCode("");
          port.setSessionContext(result.context);
          port.setRestoreDeferred(false);
          port.setAuthMessage(null);
          let devices: DeviceRecord[] = [];
          try {
            devices = await client().listDevices(token, { signal: controller.signal });
          } catch {
            devices = [];
          }
          if (authGuard.isCurrent(id, port.getSessionToken(), token)) port.setDevices(devices);
          port.afterSignIn(token);
        }
      } catch (error) {
        if (authGuard.isCurrent(id)) port.setAuthMessage(toUserMessage(error, "auth"));
      } finally {
        untrack(controller);
        if (authGuard.isCurrent(id)) port.setAuthBusy(false);
      }
    },

    async probeVerification(pending) {
      const controller = track();
      try {
        const answer = await deps.fetchUsage({
          backendUrl: port.getBackendUrl(),
          token: pending.sessionToken,
          signal: controller.signal,
          timers: deps.timers,
        });
        if (!answer.ok) return false;
        const held = port.getPendingVerification();
        if (!held || held.sessionToken !== pending.sessionToken) return false;
        // a confirmation that failed is "not yet": the next probe asks again
        return await flows.confirmDevice(pending.sessionToken);
      } finally {
        untrack(controller);
      }
    },

    async checkVerificationNow() {
      const pending = port.getPendingVerification();
      if (!pending || port.isAuthBusy() || port.isRecording()) return;
      await flows.probeVerification(pending);
    },

    cancelVerification() {
      authGuard.invalidate();
      port.setPendingVerification(null);
      port.setAuthBusy(false);
    },

    async confirmDevice(token) {
      const id = authGuard.start();
      port.setAuthBusy(true);
      const controller = track();
      try {
        const auth = client();
        const context = await auth.verifySession(token, { signal: controller.signal });
        if (!authGuard.isCurrent(id)) return false;
        let devices: DeviceRecord[] = [];
        try {
          devices = await auth.listDevices(token, { signal: controller.signal });
        } catch {
          devices = [];
        }
        if (!authGuard.isCurrent(id)) return false;
        if (!(await saveIfCurrent(id, token))) return false;
        const trimmed = token.trim();
        port.setPendingVerification(null);
        setBothTokens(trimmed);
        port.setInviteCode("");
        port.setSessionContext(context);
        port.setDevices(devices);
        port.setRestoreDeferred(false);
        port.afterSignIn(trimmed);
        return true;
      } catch {
        return false;
      } finally {
        untrack(controller);
        if (authGuard.isCurrent(id)) port.setAuthBusy(false);
      }
    },

    async signOut() {
      const token = port.getSessionToken().trim();
      authGuard.invalidate();
      port.setAuthBusy(true);
      const controller = track();
      try {
        await client().revokeSession(token, { signal: controller.signal });
      } catch {
        port.setAuthMessage(REVOKE_FAILED_MESSAGE);
      } finally {
        untrack(controller);
      }
      await clearLocalSession();
    },

    async signOutLocally() {
      authGuard.invalidate();
      await clearLocalSession();
    },

    applyTypedToken(token) {
      port.setSessionToken(token);
      if (token.trim() !== port.getVerifiedSessionToken().trim()) {
        port.clearAccountExtras();
        port.setVerifiedSessionToken("");
        port.setSessionContext(null);
        port.setPendingVerification(null);
        port.setDevices([]);
        port.setRestoreDeferred(false);
      }
    },

    async retryKeychainSave() {
      const token = port.getSessionToken().trim();
      if (token === "") return;
      try {
        await tokenStore.save(token);
      } catch {
        // the store reports through its callback
      }
    },

    async loadQuota(token, sink, isAlive, signal) {
      sink.setQuota(null);
      if (token.trim() === "") return;
      sink.setQuotaLoading(true);
      const answer = await deps.fetchUsage({ backendUrl: port.getBackendUrl(), token, signal, timers: deps.timers });
      if (!isAlive()) return;
      sink.setQuota(answer.ok ? answer.quota : null);
      sink.setQuotaLoading(false);
    },

    dispose() {
      restoreController?.abort();
      for (const controller of inFlight) controller.abort();
      inFlight.clear();
    },
  };
  return flows;
}

/**
 * Probes 3500 ms after the pending confirmation was set and 3500 ms after each probe that did not
 * confirm; stops when one confirms or when stopped. No limit on the number of probes.
 */
export function startVerificationPolling(
  pending: PendingVerification,
  probe: (pending: PendingVerification) => Promise<boolean>,
  timers: TimerPair = globalTimers,
): () => void {
  let stopped = false;
  let handle: unknown = null;
  const schedule = () => {
    handle = timers.setTimeout(async () => {
      handle = null;
      if (stopped) return;
      let confirmed = false;
      try {
        confirmed = await probe(pending);
      } catch {
        confirmed = false;
      }
      if (!stopped && !confirmed) schedule();
    }, VERIFICATION_PROBE_MS);
  };
  schedule();
  return () => {
    stopped = true;
    if (handle !== null) timers.clearTimeout(handle);
  };
}
