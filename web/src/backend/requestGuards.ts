// Request-id counters: a result is applied only while its request is still the latest one and
// the token or URL it was made for is still the current one.

interface Counter {
  start(): number;
  invalidate(): void;
  latest(): number;
}

function counter(): Counter {
  let value = 0;
  return {
    start: () => ++value,
    invalidate: () => {
      value += 1;
    },
    latest: () => value,
  };
}

const trimmed = (value: string | null | undefined) => (typeof value === "string" ? value.trim() : "");

export interface AccountRequestGuard {
  start(): number;
  invalidate(): void;
  isCurrent(id: number, currentToken: string | null | undefined, requestToken: string | null | undefined): boolean;
}

export function createAccountRequestGuard(): AccountRequestGuard {
  const c = counter();
  return {
    start: c.start,
    invalidate: c.invalidate,
    isCurrent(id, currentToken, requestToken) {
      const current = trimmed(currentToken);
      return id === c.latest() && current !== "" && current === trimmed(requestToken);
    },
  };
}

export interface AuthRequestGuard {
  start(): number;
  invalidate(): void;
  isCurrent(id: number, currentToken?: string | null, requestToken?: string | null): boolean;
}

export function createAuthRequestGuard(): AuthRequestGuard {
  const c = counter();
  return {
    start: c.start,
    invalidate: c.invalidate,
    isCurrent(id, currentToken, requestToken) {
      if (id !== c.latest()) return false;
      if (requestToken === undefined || requestToken === null) return true;
      return trimmed(currentToken) === trimmed(requestToken);
    },
  };
}

export interface ReadinessRequestGuard {
  start(): number;
  invalidate(): void;
  isCurrent(id: number, currentBackendUrl: string | null | undefined, requestBackendUrl: string | null | undefined): boolean;
}

export function createReadinessRequestGuard(): ReadinessRequestGuard {
  const c = counter();
  return {
    start: c.start,
    invalidate: c.invalidate,
    isCurrent(id, currentBackendUrl, requestBackendUrl) {
      const current = trimmed(currentBackendUrl);
      return id === c.latest() && current !== "" && current === trimmed(requestBackendUrl);
    },
  };
}

export const requestGuards = {
  createAccountRequestGuard,
  createAuthRequestGuard,
  createReadinessRequestGuard,
};
