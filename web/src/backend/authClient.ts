// Device registration by e-mail link, session check, device list and revocation.
import { trimmedText } from "../runtime/trimmedText";
import { isPlainObject } from "../runtime/isPlainObject";
import {
  DEFAULT_REQUEST_TIMEOUT_MS,
  bearerHeaders,
  limitedRequest,
  normalizeBackendUrl,
  readJsonOrThrow,
  requiredText,
  type RequestLimits,
} from "./http";
import type { FetchLike, TimerPair } from "../runtime/platform";

export interface SessionContext {
  user: { id: string; email: string };
  device: { id: string; name: string; platform: string };
  session: { id: string; expiresAt?: string };
}

export type RegistrationResult =
  | { kind: "verification_required"; email: string; sessionToken: string }
  | { kind: "signed_in"; context: SessionContext; sessionToken: string };

export interface DeviceRecord {
  id: string;
  name: string;
  platform: string;
  createdAt: string;
  revokedAt: string | null;
  current: boolean;
}

export interface PendingVerification {
  email: string;
  sessionToken: string;
}

/** Not a text or blank -> field text; lower-cased; an at sign that is neither first nor last. */
export function normalizeEmail(value: unknown): string {
  const email = requiredText(value, "email").toLowerCase();
  const at = email.indexOf("@");
  if (at <= 0 || email.lastIndexOf("@") >= email.length - 1) throw new Error("email must be valid");
  return email;
}

/** An invite code is sent only when something is left after trimming. */
export function normalizeInviteCode(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const code = value.trim();
  return code === "" ? undefined : code;
}

export function registrationPlatform(platformText: string): "mac" | "windows" | "linux" | "unknown" {
  const p = platformText.toLowerCase();
  if (p.includes("mac")) return "mac";
  if (p.includes("win")) return "windows";
  if (p.includes("linux")) return "linux";
  return "unknown";
}

export function readSessionContext(body: unknown): SessionContext {
  if (!isPlainObject(body)) throw new Error("auth response must be an object");
  const user = isPlainObject(body.user) ? body.user : {};
  const device = isPlainObject(body.device) ? body.device : {};
  const session = isPlainObject(body.session) ? body.session : {};
  const userId = requiredText(user.id, "user.id");
  const email = normalizeEmail(user.email);
  const deviceId = requiredText(device.id, "device.id");
  const deviceName = requiredText(device.name, "device.name");
  const devicePlatform = requiredText(device.platform, "device.platform");
  const sessionId = requiredText(session.id, "session.id");
  const context: SessionContext = {
    user: { id: userId, email },
    device: { id: deviceId, name: deviceName, platform: devicePlatform },
    session: { id: sessionId },
  };
  if (typeof session.expires_at === "string" && session.expires_at.trim() !== "")
    context.session.expiresAt = session.expires_at.trim();
  return context;
}

export function readRegistration(body: unknown): RegistrationResult {
  if (isPlainObject(body) && body.status === "verification_required") {
    return { kind: "verification_required", email: normalizeEmail(body.email), sessionToken: requiredText(body.session_token, "session_token") };
  }
  if (!isPlainObject(body)) throw new Error("login response must be an object");
  const context = readSessionContext(body);
  return { kind: "signed_in", context, sessionToken: requiredText(body.session_token, "session_token") };
}

export function readDeviceList(body: unknown): DeviceRecord[] {
  if (!isPlainObject(body)) throw new Error("device list response must be an object");
  if (!Array.isArray(body.devices)) throw new Error("devices must be an array");
  return body.devices.map((entry: unknown, i: number): DeviceRecord => {
    if (!isPlainObject(entry)) throw new Error(`devices[${i}] must be an object`);
    return {
      id: requiredText(entry.id, `devices[${i}].id`),
      name: requiredText(entry.name, `devices[${i}].name`),
      platform: requiredText(entry.platform, `devices[${i}].platform`),
      createdAt: requiredText(entry.created_at, `devices[${i}].created_at`),
      revokedAt: trimmedText(entry.revoked_at),
      current: entry.current === true,
    };
  });
}

export interface AuthClientOptions {
  backendUrl: string;
  fetchImpl?: FetchLike;
  userAgentPlatform?: string;
  timeoutMs?: number;
  timers?: TimerPair;
}

export interface AuthClient {
  registerDevice(input: { email: string; deviceName: string; inviteCode?: string }, limits?: RequestLimits): Promise<RegistrationResult>;
  verifySession(token: string, limits?: RequestLimits): Promise<SessionContext>;
  listDevices(token: string, limits?: RequestLimits): Promise<DeviceRecord[]>;
  revokeSession(token: string, limits?: RequestLimits): Promise<void>;
}

export function createAuthClient(options: AuthClientOptions): AuthClient {
  const base = normalizeBackendUrl(options.backendUrl);
  const fetchImpl: FetchLike = options.fetchImpl ?? ((input, init) => globalThis.fetch(input, init));
  const platform = registrationPlatform(options.userAgentPlatform ?? "unknown");
  const timeoutMs = options.timeoutMs ?? DEFAULT_REQUEST_TIMEOUT_MS;

  function call<T>(path: string, init: RequestInit, action: string, reader: (body: unknown) => T, limits?: RequestLimits) {
    return limitedRequest(fetchImpl, base + path, init, { action, timeoutMs, signal: limits?.signal, timers: options.timers }, (r) =>
      readJsonOrThrow(r, action, reader),
    );
  }

  return {
    async registerDevice(input, limits) {
      const email = normalizeEmail(input.email);
      const body: Record<string, string> = { email, device_name: input.deviceName, platform };
      const invite = normalizeInviteCode(input.inviteCode);
      if (invite !== undefined) body.invite_code = invite;
      return call(
        "/api/auth/devices/register",
        { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) },
        "Device registration",
        readRegistration,
        limits,
      );
    },
    async verifySession(token, limits) {
      return call("/api/auth/session", { method: "GET", headers: bearerHeaders(token) }, "Session verification", readSessionContext, limits);
    },
    async listDevices(token, limits) {
      return call("/api/auth/devices", { method: "GET", headers: bearerHeaders(token) }, "Device list", readDeviceList, limits);
    },
    async revokeSession(token, limits) {
      await call("/api/auth/session/revoke", { method: "POST", headers: bearerHeaders(token) }, "Session revocation", () => undefined, limits);
    },
  };
}
