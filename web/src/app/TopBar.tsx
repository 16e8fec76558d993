// The window's top bar: brand on the left; live status, or the History and Settings buttons.
import type { MouseEvent, RefObject } from "react";
import { BrandMark, HistoryIcon, SettingsIcon } from "../components/icons";
import type { SlipKind } from "../slip/slipModel";

export type NavigationOrigin = { fromKeyboard: boolean };

/** A click with detail 0 came from the keyboard (Enter or Space on the button). */
export const originOf = (event: MouseEvent): NavigationOrigin => ({ fromKeyboard: event.detail === 0 });

export function formatElapsed(ms: number): string {
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export interface TopBarProps {
  slipKind: SlipKind;
  signedIn: boolean;
  view: "record" | "history" | "settings";
  elapsedMs: number;
  historyButtonRef: RefObject<HTMLButtonElement | null>;
  settingsButtonRef: RefObject<HTMLButtonElement | null>;
  onHistory: (origin: NavigationOrigin) => void;
  onSettings: (origin: NavigationOrigin) => void;
}

export function TopBar(p: TopBarProps) {
  let right;
  if (p.slipKind === "recording") {
    right = (
      <div className="app-topbar__live" role="status">
        <span className="app-topbar__bars indicator-bars" aria-hidden="true">
          {[0, 1, 2, 3, 4].map((i) => (
            <span key={i} className="indicator-bar" />
          ))}
        </span>
        Dictating {formatElapsed(p.elapsedMs)}
      </div>
    );
  } else if (p.slipKind === "processing") {
    right = (
      <div className="app-topbar__live" role="status">
        Writing…
      </div>
    );
  } else {
    right = (
      <div className="app-topbar__actions">
        {p.signedIn && (
          <button
            ref={p.historyButtonRef}
            type="button"
            className="btn btn--icon btn--quiet"
            aria-label="History"
            title="History (Ctrl+H)"
            aria-pressed={p.view === "history"}
            onClick={(e) => p.onHistory(originOf(e))}
          >
            <HistoryIcon size={18} />
          </button>
        )}
        <button
          ref={p.settingsButtonRef}
          type="button"
          className="btn btn--icon btn--quiet"
          aria-label="Settings"
          title="Settings (Ctrl+,)"
          aria-pressed={p.view === "settings"}
          onClick={(e) => p.onSettings(originOf(e))}
        >
          <SettingsIcon size={18} />
        </button>
      </div>
    );
  }
  return (
    <header className="app-topbar">
      <div className="app-brand">
        <BrandMark size={20} />
        <span className="app-brand__word">Murvo</span>
      </div>
      {right}
    </header>
  );
}
