// Developer builds: the state of the desktop integrations, with a hint for those that need action.
import { useEffect, useRef, useState } from "react";
import { isMacPlatform } from "../hotkeys/accelerator";
import { describeComponentStatus, type ComponentStatus, type DesktopIntegrationState } from "./integration";

export const CAPABILITY_HINT_MS = 3500;

const display: Record<ComponentStatus["status"], { dot: string; label: string; actionable: boolean }> = {
  available: { dot: "ready", label: "Ready", actionable: false },
  not_configured: { dot: "error", label: "Action needed", actionable: true },
  unsupported: { dot: "unavailable", label: "Unavailable", actionable: false },
};

export function CapabilitiesPanel({ integration, onRefresh }: { integration: DesktopIntegrationState; onRefresh?: () => void }) {
  const [hint, setHint] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const onMac = typeof navigator !== "undefined" && isMacPlatform(navigator.platform);
  const showHint = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    setHint(
      onMac
        ? "Open System Settings → Privacy & Security → Microphone, allow access, then click Refresh."
        : "Open Settings → Privacy & security → Microphone, allow access, then click Refresh.",
    );
    timer.current = setTimeout(() => setHint(null), CAPABILITY_HINT_MS);
  };

  const rows: [string, ComponentStatus, string | null][] = [
    ["Global hotkey", integration.globalHotkey, integration.globalHotkey.configuredHotkey],
    ["Tray icon", integration.tray, null],
    ["Clipboard copy", integration.clipboardCopy, null],
    ["Direct paste", integration.directPaste, null],
  ];

  return (
    <section className="capabilities-panel" aria-label="Capabilities">
      <header className="capabilities-panel__header">
        <h3>Capabilities</h3>
        {onRefresh && (
          <button type="button" className="btn btn--quiet btn--icon btn--small" aria-label="Refresh capability checks" title="Refresh" onClick={onRefresh}>
            ↻
          </button>
        )}
      </header>
      {rows.map(([name, component, rowHint], i) => {
        const look = display[component.status];
        const body = (
          <>
            <span className={`status-dot status-dot--${look.dot}`} aria-hidden="true" />
            <span className="capability-row__name">{name}</span>
            <span className="capability-row__label">{look.label}</span>
            {rowHint && <span className="field-hint">{rowHint}</span>}
            {component.status !== "available" && <span className="capability-row__description">{describeComponentStatus(component)}</span>}
          </>
        );
        const style = { animationDelay: `${i * 80}ms` };
        return look.actionable ? (
          <button
            key={name}
            type="button"
            className="capability-row capability-row--actionable"
            style={style}
            aria-label={`${name}: ${look.label} — click for instructions`}
            onClick={showHint}
          >
            {body}
          </button>
        ) : (
          <div key={name} className="capability-row" style={style}>
            {body}
          </div>
        );
      })}
      {hint && (
        <p className="status" role="status">
          {hint}
        </p>
      )}
    </section>
  );
}
