// The recording indicator: a small transparent window that shows listening, processing or done.
// It loads nothing of the main window: only the shell's event subscription.
import { useState, type CSSProperties } from "react";
import { isShellRuntime, listen as shellListen, type Listen } from "../shell/bridge";
import { useShellEvent } from "../shell/useShellEvent";

export type IndicatorPhase = "recording" | "processing" | "done" | "hidden";
const PHASES: readonly string[] = ["recording", "processing", "done", "hidden"];
export const INDICATOR_PHASE_EVENT = "murvo:indicator-phase";

const COLOURS = ["#7DD3FC", "#307DA1", "#F5F7F9", "#FBBF24", "#F472B6", "#34D399"];

export interface BurstDot {
  dx: number;
  dy: number;
  r: number;
  colour: string;
}

/** The 16 dots of the "done" burst: fixed angles, distances, sizes and colours. */
export const BURST_DOTS: readonly BurstDot[] = Array.from({ length: 16 }, (_, i) => {
  const angle = (22.5 * i + ((37 * i) % 11) - 5) * (Math.PI / 180);
  const distance = 18 + ((53 * i) % 13);
  return { dx: Math.cos(angle) * distance, dy: Math.sin(angle) * distance, r: 2 + 0.75 * (i % 3), colour: COLOURS[i % 6] };
});

const BAR_HEIGHTS = [6, 12, 18, 12, 6];
const ARCS: [string, number, string][] = [
  ["indicator-arc--outer", 12, "24 51"],
  ["indicator-arc--middle", 8.5, "18 35"],
  ["indicator-arc--inner", 5, "9 23"],
];

function Stage({ phase }: { phase: IndicatorPhase }) {
  switch (phase) {
    case "recording":
      return (
        <svg className="indicator-bars" width={60} height={24} viewBox="0 0 60 24" role="img" aria-label="Murvo is listening">
          {BAR_HEIGHTS.map((h, i) => (
            <rect key={i} className="indicator-bar" x={i * 9} y={(24 - h) / 2} width={6} height={h} rx={3} fill="#307DA1" />
          ))}
        </svg>
      );
    case "processing":
      return (
        <svg className="indicator-arcs" width={32} height={32} viewBox="0 0 32 32" role="img" aria-label="Murvo is processing">
          {ARCS.map(([modifier, r, dash]) => (
            <circle
              key={modifier}
              className={`indicator-arc ${modifier}`}
              cx={16}
              cy={16}
              r={r}
              fill="none"
              stroke="#307DA1"
              strokeWidth={2.8}
              strokeLinecap="round"
              strokeDasharray={dash}
            />
          ))}
        </svg>
      );
    case "done":
      return (
        <svg className="indicator-burst" width={96} height={64} viewBox="0 0 96 64" aria-hidden="true">
          {BURST_DOTS.map((dot, i) => (
            <circle
              key={i}
              className="indicator-dot"
              cx={60}
              cy={32}
              r={dot.r}
              fill={dot.colour}
              style={{ "--dx": `${dot.dx}px`, "--dy": `${dot.dy}px` } as CSSProperties}
            />
          ))}
        </svg>
      );
    case "hidden":
      return null;
  }
}

export function RecordingIndicatorView({ listen = shellListen, inShell = isShellRuntime() }: { listen?: Listen; inShell?: boolean }) {
  const [phase, setPhase] = useState<IndicatorPhase>("recording");
  useShellEvent<unknown>(inShell ? listen : null, INDICATOR_PHASE_EVENT, (payload) => {
    if (typeof payload === "string" && PHASES.includes(payload)) setPhase(payload as IndicatorPhase);
  });
  return (
    <div className="recording-indicator" data-phase={phase}>
      <Stage phase={phase} />
    </div>
  );
}
