// The two vendor SDKs as telemetry uses them; the real ones live in lazily loaded modules.
export type Tags = Record<string, unknown>;

export interface OsInfo {
  name: string;
  version?: string;
}

/** Sent with every crash report: the application's version and the operating system. */
export interface CrashContext {
  release: string | null;
  os: OsInfo | null;
}

export interface CrashReportSdk {
  init(dsn: string, context: CrashContext): void;
  addBreadcrumb(category: string, message: string, data: Record<string, unknown>): void;
  captureException(error: unknown, tags?: Tags): void;
  /** Stops sending and drops the client. */
  close(): Promise<unknown>;
}

export interface AnalyticsSdk {
  init(projectKey: string, host: string): void;
  capture(name: string, properties: Record<string, unknown>): void;
  optOut(): void;
  optIn(): void;
}
