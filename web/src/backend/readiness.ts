// The backend's published configuration at "/ready", read strictly and judged by fixed rules.
import { isPlainObject } from "../runtime/isPlainObject";
import { httpErrors, limitedRequest, normalizeBackendUrl, type RequestLimits } from "./http";
import type { FetchLike, TimerPair } from "../runtime/platform";

export interface ReadinessResponse {
  ok: boolean;
  service: string;
  environment: string;
  auth: { deviceSessionsRequiredForTranscribe: boolean; legacyDesktopTokenEnabled: boolean; betaInviteRequired: boolean };
  providers: { transcriptionConfigured: boolean; transformConfigured: boolean };
  persistence: { auth: string; history: string; settings: string; audioStorage: string };
  privacy: { historyRetentionDays: number; rawAudioStorageEnabled: boolean };
  quota: { enabled: boolean; maxRequests: number; windowSeconds: number; maxTrackedOwners: number };
  cors: { restrictedOrigins: boolean };
}

export type BackendReadiness = "ready" | "failed" | "unknown";

type Json = Record<string, unknown>;
const SECTIONS = ["auth", "providers", "persistence", "privacy", "quota", "cors"] as const;

function bool(section: Json, key: string, path: string): boolean {
  const value = section[key];
  if (typeof value !== "boolean") throw new Error(`${path} must be a boolean`);
  return value;
}

function text(section: Json, key: string, path: string): string {
  const value = section[key];
  if (typeof value !== "string" || value.trim() === "") throw new Error(`${path} must be a non-empty string`);
  return value.trim();
}

function count(section: Json, key: string, path: string): number {
  const value = section[key];
  if (typeof value !== "number" || !Number.isInteger(value) || value < 0) throw new Error(`${path} must be a non-negative integer`);
  return value;
}

/** Sections first (in their order), then every field in the table's order; the first fault wins. */
export function readReadiness(body: unknown): ReadinessResponse {
  if (!isPlainObject(body)) throw new Error("readiness response must be an object");
  for (const name of SECTIONS) if (!isPlainObject(body[name])) throw new Error(`${name} must be an object`);
  const s = body as Record<(typeof SECTIONS)[number], Json> & Json;
  return {
    ok: bool(s, "ok", "ok"),
    service: text(s, "service", "service"),
    environment: text(s, "environment", "environment"),
    auth: {
      deviceSessionsRequiredForTranscribe: bool(s.auth, "device_sessions_required_for_transcribe", "auth.device_sessions_required_for_transcribe"),
      legacyDesktopTokenEnabled: bool(s.auth, "legacy_desktop_token_enabled", "auth.legacy_desktop_token_enabled"),
      betaInviteRequired: bool(s.auth, "beta_invite_required", "auth.beta_invite_required"),
    },
    providers: {
      transcriptionConfigured: bool(s.providers, "transcription_configured", "providers.transcription_configured"),
      transformConfigured: bool(s.providers, "transform_configured", "providers.transform_configured"),
    },
    persistence: {
      auth: text(s.persistence, "auth", "persistence.auth"),
      history: text(s.persistence, "history", "persistence.history"),
      settings: text(s.persistence, "settings", "persistence.settings"),
      audioStorage: text(s.persistence, "audio_storage", "persistence.audio_storage"),
    },
    privacy: {
      historyRetentionDays: count(s.privacy, "history_retention_days", "privacy.history_retention_days"),
      rawAudioStorageEnabled: bool(s.privacy, "raw_audio_storage_enabled", "privacy.raw_audio_storage_enabled"),
    },
    quota: {
      enabled: bool(s.quota, "enabled", "quota.enabled"),
      maxRequests: count(s.quota, "max_requests", "quota.max_requests"),
      windowSeconds: count(s.quota, "window_seconds", "quota.window_seconds"),
      maxTrackedOwners: count(s.quota, "max_tracked_owners", "quota.max_tracked_owners"),
    },
    cors: { restrictedOrigins: bool(s.cors, "restricted_origins", "cors.restricted_origins") },
  };
}

export function isDurablePersistence(value: string): boolean {
  const v = value.trim().toLowerCase();
  return v !== "memory" && v !== "in-memory" && v !== "disabled";
}

export type EnvironmentClass = "development" | "test" | "staging" | "production" | "custom";

export function classifyEnvironment(environment: string): EnvironmentClass {
  const v = environment.trim().toLowerCase();
  return v === "development" || v === "test" || v === "staging" || v === "production" ? v : "custom";
}

export type BlockingKey =
  | "error.readiness.not_ready"
  | "error.readiness.device_session_not_required"
  | "error.readiness.legacy_token_enabled"
  | "error.readiness.transcription_not_configured"
  | "error.readiness.cors_unrestricted"
  | "error.readiness.production_persistence"
  | "error.readiness.production_quota"
  | "error.readiness.history_retention";

/** Every blocking condition that holds, in the table's order. */
export function blockingConditions(r: ReadinessResponse): BlockingKey[] {
  const production = classifyEnvironment(r.environment) === "production";
  const found: BlockingKey[] = [];
  if (!r.ok) found.push("error.readiness.not_ready");
  if (!r.auth.deviceSessionsRequiredForTranscribe) found.push("error.readiness.device_session_not_required");
  if (r.auth.legacyDesktopTokenEnabled) found.push("error.readiness.legacy_token_enabled");
  if (!r.providers.transcriptionConfigured) found.push("error.readiness.transcription_not_configured");
  if (!r.cors.restrictedOrigins) found.push("error.readiness.cors_unrestricted");
  if (production && ![r.persistence.auth, r.persistence.history, r.persistence.settings].every(isDurablePersistence))
    found.push("error.readiness.production_persistence");
  if (production && (!r.quota.enabled || r.quota.maxRequests < 1 || r.quota.windowSeconds < 1 || r.quota.maxTrackedOwners < 1))
    found.push("error.readiness.production_quota");
  if (r.privacy.historyRetentionDays < 1) found.push("error.readiness.history_retention");
  return found;
}

/** The verdict the main window uses: "blocked" when any blocking condition holds. */
export function readinessReport(r: ReadinessResponse): { tone: "blocked" | "ok"; blocking: BlockingKey[] } {
  const blocking = blockingConditions(r);
  return { tone: blocking.length > 0 ? "blocked" : "ok", blocking };
}

export function backendReadiness(report: ReadinessResponse | null, failed: boolean): BackendReadiness {
  if (failed) return "failed";
  if (!report) return "unknown";
  return readinessReport(report).tone === "blocked" ? "failed" : "ready";
}

/** For the connected room: reachable once a report is held, unreachable after a failure, else undecided. */
export function backendReachable(report: ReadinessResponse | null, failed: boolean): boolean | undefined {
  if (failed) return false;
  return report ? true : undefined;
}

export const READINESS_TIMEOUT_MS = 10000;

export interface ReadinessClient {
  getReadiness(limits?: RequestLimits): Promise<ReadinessResponse>;
}

export function createReadinessClient(options: { backendUrl: string; fetchImpl?: FetchLike; timeoutMs?: number; timers?: TimerPair }): ReadinessClient {
  const base = normalizeBackendUrl(options.backendUrl);
  const fetchImpl: FetchLike = options.fetchImpl ?? ((input, init) => globalThis.fetch(input, init));
  const action = "Backend readiness check";
  return {
    getReadiness(limits) {
      return limitedRequest(
        fetchImpl,
        `${base}/ready`,
        { method: "GET" },
        { action, timeoutMs: options.timeoutMs ?? READINESS_TIMEOUT_MS, signal: limits?.signal, timers: options.timers },
        async (response) => {
          if (!response.ok) return httpErrors.throwForStatus(response, action);
          return readReadiness(JSON.parse(await response.text()) as unknown);
        },
      );
    },
  };
}

export interface ReadinessCheckDeps {
  guard: { start(): number; isCurrent(id: number, current: string, requested: string): boolean };
  getClient: () => ReadinessClient | null;
  getBackendUrl: () => string;
  setReadinessFailed: (failed: boolean) => void;
  setReadinessReport: (report: ReadinessResponse | null) => void;
}

/** How a check ended: the backend answered (ready or blocked), it failed, or a newer check or URL won. */
export type ReadinessOutcome = "answered" | "failed" | "superseded";

/**
 * The main window's `checkReadiness`. Starting a check aborts the one still running; a result is
 * applied only while its check is the latest one and the backend URL has not changed.
 */
export function createReadinessChecker(deps: ReadinessCheckDeps): { check(): Promise<ReadinessOutcome>; cancel(): void } {
  let running: AbortController | null = null;
  return {
    async check() {
      const url = deps.getBackendUrl();
      const id = deps.guard.start();
      deps.setReadinessFailed(false);
      running?.abort();
      const controller = new AbortController();
      running = controller;
      try {
        const client = deps.getClient();
        if (!client) throw new Error("backendUrl must be a non-empty string");
        const response = await client.getReadiness({ signal: controller.signal });
        if (!deps.guard.isCurrent(id, deps.getBackendUrl(), url)) return "superseded";
        deps.setReadinessFailed(false);
        deps.setReadinessReport(response);
        return "answered";
      } catch {
        if (!deps.guard.isCurrent(id, deps.getBackendUrl(), url)) return "superseded";
        deps.setReadinessReport(null);
        deps.setReadinessFailed(true);
        return "failed";
      } finally {
        if (running === controller) running = null;
      }
    },
    cancel() {
      running?.abort();
      running = null;
    },
  };
}
