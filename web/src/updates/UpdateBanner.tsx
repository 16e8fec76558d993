// The banner that announces a new version at the top of the main window: install with progress,
// restart, release links, and a per-version dismissal.
import { useEffect, useRef, useState } from "react";
import { localStore } from "../runtime/runtime";
import type { StorageLike } from "../runtime/storage";
import { updateDismissedKey } from "../settings/storageKeys";
import type { Invoke, Listen } from "../shell/bridge";
import { createUpdateInstaller, type UpdateInstallState, type UpdateInstaller } from "./updateInstaller";
import "./updates.css";

export const CHANGELOG_URL = "https://murvo.app/changelog";
export const releaseUrl = (version: string) => `https://murvo.app/releases/${encodeURIComponent(version)}`;

export interface UpdateBannerProps {
  version: string | null | undefined;
  onDismiss: () => void;
  changelogSummary?: string;
  invoke?: Invoke | null;
  listen?: Listen | null;
  storage?: StorageLike | null;
}

function isDismissed(storage: StorageLike | null, version: string): boolean {
  try {
    return storage?.getItem(updateDismissedKey(version)) === "1";
  } catch {
    return false;
  }
}

export function UpdateBanner({ version, onDismiss, changelogSummary, invoke = null, listen = null, storage: given }: UpdateBannerProps) {
  const storage = given === undefined ? localStore() : given;
  // an installer and its outcome belong to the version they install: a newer version starts idle
  const [install, setInstall] = useState<{ version: string; state: UpdateInstallState } | null>(null);
  const installer = useRef<{ version: string; installer: UpdateInstaller } | null>(null);
  useEffect(
    () => () => {
      installer.current?.installer.dispose();
      installer.current = null;
    },
    [version],
  );
  const state: UpdateInstallState = install !== null && install.version === version ? install.state : { phase: "idle" };

  if (version === null || version === undefined) return null;
  if (version === "") {
    return (
      <div className="update-banner" role="status">
        Checking for updates…
      </div>
    );
  }
  if (isDismissed(storage, version)) return null;

  const startInstall = () => {
    if (installer.current?.version !== version) {
      installer.current?.installer.dispose();
      const onState = (next: UpdateInstallState) => setInstall({ version, state: next });
      installer.current = { version, installer: createUpdateInstaller({ invoke, listen, onState }) };
    }
    void installer.current.installer.install();
  };
  const dismiss = () => {
    try {
      storage?.setItem(updateDismissedKey(version), "1");
    } catch {
      // hidden for this session all the same
    }
    onDismiss();
  };

  return (
    <div className="update-banner" role="status">
      <div className="update-banner__text">
        <span>Murvo {version} is available.</span> <span className="tag">v{version}</span>
        {changelogSummary && <p className="update-banner__summary">{changelogSummary}</p>}
      </div>
      <div className="update-banner__actions">
        <a href={CHANGELOG_URL} target="_blank" rel="noreferrer">
          Release notes
        </a>
        {(state.phase === "idle" || state.phase === "error") && (
          <button type="button" className="btn btn--small btn--primary" onClick={startInstall}>
            {state.phase === "error" ? "Retry install" : "Install update"}
          </button>
        )}
        {state.phase === "error" && (
          <p className="update-banner__error" role="alert">
            Update failed. Check your connection, then retry the install. {state.detail}
          </p>
        )}
        {state.phase === "installing" &&
          (state.percent === null ? (
            <span className="update-banner__progress">
              <progress aria-label="Downloading update" /> Downloading…
            </span>
          ) : (
            <progress className="update-banner__progress" aria-label={`${state.percent}%`} max={100} value={state.percent} />
          ))}
        {state.phase === "ready" && (
          <>
            <span>Installed ✓</span>
            <button type="button" className="btn btn--small btn--primary" onClick={() => void installer.current?.installer.restart()}>
              Restart now
            </button>
          </>
        )}
        {state.phase === "up-to-date" && <span>Already up to date ✓</span>}
        <a href={releaseUrl(version)} target="_blank" rel="noreferrer">
          View release
        </a>
        <button type="button" className="btn btn--quiet btn--icon" aria-label="Dismiss update notification for this version" onClick={dismiss}>
          ×
        </button>
      </div>
    </div>
  );
}
