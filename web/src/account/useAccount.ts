// The signed-in account of the main window: the session token and its keychain copy, sign-in by
// e-mail link, the device confirmation, sign-out, session restore and the usage quota. The state
// lives in one store that the account flows read and write; features that follow the session
// (synced settings, History) hear sign-in and sign-out through `useAccountEvents`.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { AppPlatform } from "../runtime/platform";
import { useOwnStore, useStore, type Store } from "../state/store";
import { reportKeychainFailure } from "../telemetry/analyticsClient";
import { createAccountFlows, startVerificationPolling, type AccountPort } from "../backend/accountFlows";
import { createAuthClient, type AuthClient, type DeviceRecord, type PendingVerification, type SessionContext } from "../backend/authClient";
import { comparableBackendUrl } from "../backend/http";
import { fetchUsage, type QuotaInfo } from "../backend/quota";
import { createAccountRequestGuard, createAuthRequestGuard } from "../backend/requestGuards";
import { createKeychainAdapter, createSessionTokenStore } from "../backend/sessionToken";

const DEVICE_NAME = "Murvo desktop";
const devLoginEmail = (import.meta.env?.VITE_MURVO_DEV_LOGIN_EMAIL as string | undefined) ?? "";

export interface AccountState {
  sessionToken: string;
  verifiedSessionToken: string;
  signInEmail: string;
  deviceName: string;
  inviteCode: string;
  sessionContext: SessionContext | null;
  pendingVerification: PendingVerification | null;
  devices: DeviceRecord[];
  authBusy: boolean;
  authMessage: string | null;
  /** A saved sign-in whose check found the backend unreachable; the token is kept. */
  restoreDeferred: boolean;
  keychainSaveFailed: boolean;
  keychainLoadFailed: boolean;
  keychainClearFailed: boolean;
}

export interface AccountEvents {
  /** Signed in with this token: load the synced settings, refresh History. */
  afterSignIn?: (token: string) => void;
  /** Signed out: stop the sync, drop History and the status lines that belong to the session. */
  clearAccountExtras?: () => void;
}

type AccountPlatform = Pick<AppPlatform, "inShell" | "invoke" | "fetchImpl" | "timers" | "platformName">;

export interface AccountDeps {
  platform: AccountPlatform;
  backendUrl: string;
  getBackendUrl: () => string;
  isRecording: () => boolean;
}

const initialAccount = (): AccountState => ({
  sessionToken: "",
  verifiedSessionToken: "",
  signInEmail: devLoginEmail,
  deviceName: DEVICE_NAME,
  inviteCode: "",
  sessionContext: null,
  pendingVerification: null,
  devices: [],
  authBusy: false,
  authMessage: null,
  restoreDeferred: false,
  keychainSaveFailed: false,
  keychainLoadFailed: false,
  keychainClearFailed: false,
});

function portOver(
  store: Store<AccountState>,
  getClient: () => AuthClient | null,
  live: Pick<AccountDeps, "getBackendUrl" | "isRecording">,
  events: Set<AccountEvents>,
): AccountPort {
  const set = (patch: Partial<AccountState>) => store.set(patch);
  return {
    getAuthClient: getClient,
    getBackendUrl: live.getBackendUrl,
    getSessionToken: () => store.get().sessionToken,
    getVerifiedSessionToken: () => store.get().verifiedSessionToken,
    getPendingVerification: () => store.get().pendingVerification,
    isAuthBusy: () => store.get().authBusy,
    isRecording: live.isRecording,
    setSessionToken: (sessionToken) => set({ sessionToken }),
    setVerifiedSessionToken: (verifiedSessionToken) => set({ verifiedSessionToken }),
    setSessionContext: (sessionContext) => set({ sessionContext }),
    setDevices: (devices) => set({ devices }),
    setPendingVerification: (pendingVerification) => set({ pendingVerification }),
    setAuthBusy: (authBusy) => set({ authBusy }),
    setAuthMessage: (authMessage) => set({ authMessage }),
    setInviteCode: (inviteCode) => set({ inviteCode }),
    setRestoreDeferred: (restoreDeferred) => set({ restoreDeferred }),
    afterSignIn: (token) => events.forEach((e) => e.afterSignIn?.(token)),
    clearAccountExtras: () => events.forEach((e) => e.clearAccountExtras?.()),
  };
}

export function useAccount(deps: AccountDeps) {
  const { platform, backendUrl } = deps;
  const store = useOwnStore(initialAccount);
  const state = useStore(store);
  const depsRef = useRef(deps);
  useEffect(() => {
    depsRef.current = deps;
  });
  const [events] = useState(() => new Set<AccountEvents>());
  const guards = useMemo(() => ({ account: createAccountRequestGuard(), auth: createAuthRequestGuard() }), []);

  const tokenStore = useMemo(
    () =>
      createSessionTokenStore({
        secureAdapter: createKeychainAdapter({ invoke: platform.inShell ? platform.invoke : null, secureStorageAvailable: platform.inShell }),
        onSecureSaveResult: (ok) => {
          // a saved token also replaces the entry a failed clear left behind
          store.set(ok ? { keychainSaveFailed: false, keychainLoadFailed: false, keychainClearFailed: false } : { keychainSaveFailed: true });
          if (!ok) reportKeychainFailure("save");
        },
        onSecureClearResult: (ok) => store.set({ keychainClearFailed: !ok }),
        onSecureLoadResult: (ok) => {
          store.set({ keychainLoadFailed: !ok });
          if (!ok) reportKeychainFailure("load");
        },
      }),
    [platform, store],
  );

  // rebuilt whenever the backend URL changes; a URL the rule refuses gives no client
  const authClient = useMemo<AuthClient | null>(() => {
    try {
      return createAuthClient({ backendUrl, fetchImpl: platform.fetchImpl, userAgentPlatform: platform.platformName, timers: platform.timers });
    } catch {
      return null;
    }
  }, [backendUrl, platform]);
  const authClientRef = useRef(authClient);
  useEffect(() => {
    authClientRef.current = authClient;
  }, [authClient]);

  const flows = useMemo(
    () =>
      createAccountFlows({
        port: portOver(
          store,
          () => authClientRef.current,
          { getBackendUrl: () => depsRef.current.getBackendUrl(), isRecording: () => depsRef.current.isRecording() },
          events,
        ),
        authGuard: guards.auth,
        accountGuard: guards.account,
        tokenStore,
        fetchUsage: (r) => fetchUsage({ ...r, fetchImpl: platform.fetchImpl }),
        timers: platform.timers,
      }),
    [store, platform, events, guards, tokenStore],
  );
  useEffect(() => () => flows.dispose(), [flows]);

  const setSignInEmail = useCallback((signInEmail: string) => store.set({ signInEmail }), [store]);
  const setDeviceName = useCallback((deviceName: string) => store.set({ deviceName }), [store]);
  const setInviteCode = useCallback((inviteCode: string) => store.set({ inviteCode }), [store]);
  const signIn = useCallback(() => {
    const { signInEmail, deviceName, inviteCode } = store.get();
    void flows.signIn({ email: signInEmail, deviceName, inviteCode });
  }, [store, flows]);

  /** The developer options' backend change: a different address first signs out locally. */
  const changeBackendUrl = useCallback(
    async (next: string, setBackendUrl: (url: string) => void) => {
      const before = comparableBackendUrl(depsRef.current.getBackendUrl());
      const after = comparableBackendUrl(next);
      if (before === null || after === null || before !== after) await flows.signOutLocally();
      setBackendUrl(next);
    },
    [flows],
  );

  return useMemo(
    () => ({
      ...state,
      /** Signed in, or holding a saved sign-in that could not be checked yet. */
      signedIn: (state.sessionContext !== null || state.restoreDeferred) && state.sessionToken.trim() !== "",
      get: store.get,
      store,
      guards,
      tokenStore,
      authClient,
      flows,
      events,
      setSignInEmail,
      setDeviceName,
      setInviteCode,
      signIn,
      changeBackendUrl,
    }),
    [state, store, guards, tokenStore, authClient, flows, events, setSignInEmail, setDeviceName, setInviteCode, signIn, changeBackendUrl],
  );
}

export type Account = ReturnType<typeof useAccount>;

/** A feature that follows the session registers here; the latest handlers are the ones called. */
export function useAccountEvents(account: Pick<Account, "events">, handlers: AccountEvents): void {
  const latest = useRef(handlers);
  useEffect(() => {
    latest.current = handlers;
  });
  const { events } = account;
  useEffect(() => {
    const entry: AccountEvents = {
      afterSignIn: (token) => latest.current.afterSignIn?.(token),
      clearAccountExtras: () => latest.current.clearAccountExtras?.(),
    };
    events.add(entry);
    return () => {
      events.delete(entry);
    };
  }, [events]);
}

/** The usage quota follows the session token. */
export function useQuota(account: Pick<Account, "flows" | "sessionToken">) {
  const { flows, sessionToken } = account;
  const [quota, setQuota] = useState<QuotaInfo | null>(null);
  const [quotaLoading, setQuotaLoading] = useState(false);
  useEffect(() => {
    let alive = true;
    const controller = new AbortController();
    void flows.loadQuota(sessionToken, { setQuota, setQuotaLoading }, () => alive, controller.signal);
    return () => {
      alive = false;
      controller.abort();
      setQuotaLoading(false);
    };
  }, [sessionToken, flows]);
  return { quota, quotaLoading };
}

/**
 * Restores the saved session at start and for every backend URL; resolves the window's readiness
 * to show itself. A saved sign-in whose check found the backend unreachable is checked again once
 * the backend answers.
 */
export function useSessionRestore(account: Pick<Account, "flows" | "restoreDeferred">, backendUrl: string, readinessReport: unknown): boolean {
  const { flows, restoreDeferred } = account;
  const [appReady, setAppReady] = useState(false);
  useEffect(() => {
    let alive = true;
    void flows.restoreSession(() => alive).then((ended) => {
      if (ended && alive) setAppReady(true);
    });
    return () => {
      alive = false;
    };
    // again for every backend URL, also one the rule refuses
  }, [backendUrl, flows]);

  useEffect(() => {
    if (!restoreDeferred || !readinessReport) return;
    let alive = true;
    void flows.restoreSession(() => alive);
    return () => {
      alive = false;
    };
  }, [restoreDeferred, readinessReport, flows]);
  return appReady;
}

/** Probes the pending device confirmation until it confirms; a backend change restarts it. */
export function useVerificationPolling(account: Pick<Account, "flows" | "pendingVerification">, backendUrl: string, timers: AppPlatform["timers"]): void {
  const { flows, pendingVerification } = account;
  useEffect(() => {
    if (!pendingVerification) return;
    return startVerificationPolling(pendingVerification, (pending) => flows.probeVerification(pending), timers);
  }, [pendingVerification, backendUrl, flows, timers]);
}
