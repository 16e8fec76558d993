// A small ring of recent dictation latencies for the developer panel.

import type { PrivacyReceipt, StageTimings } from "../shell/transcription";

export interface LatencyEntry {
  at: number;
  audioInMemoryMs: number;
  stageTimings: StageTimings | null;
  endToEndMs: number | null;
  networkMs: number | null;
  provider: string;
}

export interface LatencySummary {
  count: number;
  medianMs: number;
  p95Ms: number;
  latestEndToEndMs: number;
  latestNetworkMs: number | null;
  latestStageTimings: StageTimings | null;
  latestProvider: string;
}

export type LatencyDetails = number | { at?: number; stageTimings?: StageTimings | null; endToEndMs?: number | null };

const isFiniteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

export function createLatencyStats(maxEntries = 20, now: () => number = () => Date.now()) {
  if (!isFiniteNumber(maxEntries) || maxEntries < 1) throw new Error("maxEntries must be a positive integer");
  const size = Math.trunc(maxEntries);
  const entries: LatencyEntry[] = [];

  return {
    push(receipt: PrivacyReceipt | null | undefined, provider?: string | null, details?: LatencyDetails) {
      if (!receipt) return;
      const record = typeof details === "object" && details !== null ? details : {};
      const at = typeof details === "number" ? details : isFiniteNumber(record.at) ? record.at : now();
      const stageTimings = record.stageTimings ?? null;
      const endToEnd = record.endToEndMs;
      const endToEndMs = isFiniteNumber(endToEnd) && endToEnd >= 0 ? endToEnd : null;
      const total = stageTimings?.totalMs;
      const networkMs =
        endToEndMs !== null && isFiniteNumber(total) && total > 0 ? Math.max(0, endToEndMs - total) : null;
      entries.push({
        at,
        audioInMemoryMs: receipt.audioInMemoryMs,
        stageTimings,
        endToEndMs,
        networkMs,
        provider: provider || "unknown",
      });
      if (entries.length > size) entries.splice(0, entries.length - size);
    },
    summary(): LatencySummary | null {
      const timed = entries.filter((e) => e.endToEndMs !== null);
      if (timed.length === 0) return null;
      const sorted = timed.map((e) => e.endToEndMs as number).sort((a, b) => a - b);
      const n = sorted.length;
      const latest = timed[timed.length - 1];
      return {
        count: n,
        medianMs: sorted[Math.floor(n / 2)],
        p95Ms: sorted[Math.min(n - 1, Math.floor(0.95 * n))],
        latestEndToEndMs: latest.endToEndMs as number,
        latestNetworkMs: latest.networkMs,
        latestStageTimings: latest.stageTimings,
        latestProvider: latest.provider,
      };
    },
    entries: () => entries.slice(),
  };
}

export type LatencyStats = ReturnType<typeof createLatencyStats>;

export function formatDuration(ms: number | null | undefined): string {
  if (!isFiniteNumber(ms)) return "—";
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(2)} s`;
}

export function latencyVerdict(medianMs: number): string {
  if (medianMs < 600) return "Snappy";
  if (medianMs < 1500) return "Normal";
  return "Slower than usual";
}
