import { ClockIcon, LightningIcon } from "../components/icons";
import { formatDuration, latencyVerdict, type LatencySummary } from "./latencyStats";

const positive = (value: number | undefined) => (typeof value === "number" && value > 0 ? formatDuration(value) : "—");

/** Developer-build panel of recent dictation latency. */
export function LatencyPanel({ summary }: { summary: LatencySummary | null }) {
  if (!summary) return null;
  const timings = summary.latestStageTimings;
  return (
    <section className="latency-panel" aria-label="Recent latency">
      <h3>
        <LightningIcon size={16} className="inline-icon" />
        Recent latency <span className="latency-panel__count">last {summary.count} {summary.count === 1 ? "call" : "calls"}</span>
      </h3>
      <div className="latency-panel__headline">
        <span>
          <ClockIcon size={16} className="inline-icon" />
          Stop to text visible
        </span> <strong>{formatDuration(summary.medianMs)}</strong>
      </div>
      <div className="latency-panel__line">
        Median · p95 {formatDuration(summary.p95Ms)} · latest {formatDuration(summary.latestEndToEndMs)}
      </div>
      <dl className="latency-panel__rows">
        <dt>Network + upload</dt>
        <dd>{formatDuration(summary.latestNetworkMs)}</dd>
        <dt>Provider</dt>
        <dd>{positive(timings?.sttMs)}</dd>
        <dt>Post-processing</dt>
        <dd>{positive(timings?.postPassMs)}</dd>
      </dl>
      <div className="latency-panel__verdict">{latencyVerdict(summary.medianMs)}</div>
    </section>
  );
}
