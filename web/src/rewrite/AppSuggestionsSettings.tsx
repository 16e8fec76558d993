// App suggestions and the selected-text rewrite: the two switches behind the rewrite opt-in, the
// selection hotkey, the app map list and the user's own app rules. Every change is stored at once
// and announced to the main window.
import { useState } from "react";
import { acceptRewriteOptIn, readRewriteOptIn, withdrawRewriteOptIn } from "../settings/rewriteOptIn";
import type { StorageLike } from "../runtime/storage";
import { SUGGESTED_HOTKEYS, readWindowAwareSettings, writeWindowAwareSettings, type AppRule, type WindowAwareSettings } from "../settings/windowAwareSettings";
import { localStore } from "../runtime/runtime";
import { RewriteOptInModal, type OptInCancel } from "./RewriteOptInModal";
import { presetLabel, rewritePresets } from "../settings/rewritePresets";
import type { SelectionHotkeyFailure } from "./useSelectionTransform";
import "./rewrite.css";

type Feature = "enabled" | "selectionTransformEnabled";

type AppMapEntry = { key: string; category: string; suggest: readonly string[] };

export interface AppSuggestionsSettingsProps {
  storage?: StorageLike | null;
  /** The main window's last registration of the selection hotkey, when the desktop refused it. */
  hotkeyFailure?: SelectionHotkeyFailure | null;
  now?: () => number;
  random?: () => number;
  /** Loads the app map for the list; the real one is its own chunk. */
  loadAppMap?: () => Promise<readonly AppMapEntry[]>;
}

const defaultLoadAppMap = async () => (await import("../appmap/windowAwareMap")).APP_ENTRIES;

export const HOTKEY_NOT_ACTIVE_PREFIX = "This hotkey is not active: ";
export const APP_MAP_FAILED_TEXT = "Couldn't load the app map.";

function compiles(pattern: string): boolean {
  try {
    new RegExp(pattern, "i");
    return true;
  } catch {
    return false;
  }
}

export function AppSuggestionsSettings({
  storage: given,
  hotkeyFailure = null,
  now = Date.now,
  random = Math.random,
  loadAppMap = defaultLoadAppMap,
}: AppSuggestionsSettingsProps) {
  const storage = given === undefined ? localStore() : given;
  const [settings, setSettings] = useState<WindowAwareSettings>(() => readWindowAwareSettings(storage));
  const [pending, setPending] = useState<Feature | null>(null);
  const [hotkeyDraft, setHotkeyDraft] = useState(settings.selectionTransformHotkey);
  const [mapOpen, setMapOpen] = useState(false);
  // null while loading; "failed" when the chunk did not load (opening the list again retries)
  const [appMap, setAppMap] = useState<AppMapEntry[] | "failed" | null>(null);
  const [ruleLabel, setRuleLabel] = useState("");
  const [rulePattern, setRulePattern] = useState("");
  const [rulePreset, setRulePreset] = useState("polish");

  const store = (next: WindowAwareSettings) => setSettings(writeWindowAwareSettings(next, storage));

  const switchFeature = (feature: Feature, on: boolean) => {
    if (on && !readRewriteOptIn(storage).enabled) {
      setPending(feature);
      return;
    }
    store({ ...settings, [feature]: on });
  };

  const onAccepted = () => {
    try {
      acceptRewriteOptIn(storage, () => new Date(now()));
    } catch {
      // the consent could not be kept: the feature stays off
      setPending(null);
      return;
    }
    if (pending) store({ ...settings, [pending]: true });
    setPending(null);
  };

  const onCancelled = (how: OptInCancel) => {
    if (how === "declined") {
      try {
        withdrawRewriteOptIn(storage);
      } catch {
        // nothing was enabled either way
      }
    }
    setPending(null);
  };

  // stored as typed: the desktop's grammar judges it when the main window registers it, and a
  // blank text switches the hotkey off
  const saveHotkey = (text: string) => {
    const trimmed = text.trim();
    setHotkeyDraft(trimmed);
    store({ ...settings, selectionTransformHotkey: trimmed });
  };

  const toggleMap = () => {
    const next = !mapOpen;
    setMapOpen(next);
    if (!next || Array.isArray(appMap)) return;
    setAppMap(null);
    loadAppMap().then(
      (entries) => setAppMap(entries.map((e) => ({ key: e.key, category: e.category, suggest: e.suggest }))),
      () => setAppMap("failed"),
    );
  };

  const refused = hotkeyFailure !== null && hotkeyFailure.accelerator === settings.selectionTransformHotkey ? hotkeyFailure : null;

  const addRule = () => {
    const label = ruleLabel.trim();
    const matchRegex = rulePattern.trim();
    if (label === "" || matchRegex === "" || !compiles(matchRegex)) return;
    const id = `rule-${now()}-${random().toString(36).slice(2, 7)}`;
    const rule: AppRule = { id, label, matchRegex, suggest: [rulePreset] };
    store({ ...settings, userRules: [...settings.userRules, rule] });
    setRuleLabel("");
    setRulePattern("");
  };

  const removeRule = (id: string) => store({ ...settings, userRules: settings.userRules.filter((r) => r.id !== id) });

  const rules = settings.userRules;
  return (
    <section className="app-suggestions" aria-labelledby="app-suggestions-heading">
      <h3 id="app-suggestions-heading">App suggestions and selected-text rewrites</h3>
      <p className="muted">
        Murvo can look at which app you’re focused on and suggest a relevant rewrite, or let you rewrite selected text with a hotkey. Both off
        by default. App detection stays on your device — never sent to our servers.
      </p>
      <label className="app-suggestions__switch">
        <input type="checkbox" role="switch" checked={settings.enabled} onChange={(e) => switchFeature("enabled", e.target.checked)} />
        Suggest a rewrite based on the app I’m in
      </label>
      <label className="app-suggestions__switch">
        <input
          type="checkbox"
          role="switch"
          checked={settings.selectionTransformEnabled}
          onChange={(e) => switchFeature("selectionTransformEnabled", e.target.checked)}
        />
        Rewrite selected text with a hotkey
      </label>
      {settings.selectionTransformEnabled && (
        <div className="field-group">
          <p className="field-hint">
            Pick a hotkey. Murvo grabs the currently-selected text, lets you pick a rewrite option, and replaces the selection in place.
          </p>
          <div className="app-suggestions__row">
            <input
              type="text"
              className="field-input"
              aria-label="Selected-text rewrite hotkey"
              placeholder="e.g. Ctrl+Shift+J"
              value={hotkeyDraft}
              onChange={(e) => setHotkeyDraft(e.target.value)}
            />
            <button type="button" className="btn btn--small" onClick={() => saveHotkey(hotkeyDraft)}>
              Save
            </button>
          </div>
          {refused && (
            <p className="app-suggestions__error" role="alert">
              {HOTKEY_NOT_ACTIVE_PREFIX}
              {refused.reason}
            </p>
          )}
          <div className="app-suggestions__row">
            Suggested:
            {SUGGESTED_HOTKEYS.map((hotkey) => (
              <button
                key={hotkey}
                type="button"
                className="btn btn--small btn--quiet"
                onClick={() => {
                  setHotkeyDraft(hotkey);
                  saveHotkey(hotkey);
                }}
              >
                {hotkey}
              </button>
            ))}
          </div>
        </div>
      )}
      <div>
        <button type="button" className="btn btn--quiet" aria-expanded={mapOpen} onClick={toggleMap}>
          {mapOpen ? "Hide detected app map" : "Show detected app map"}
        </button>
        {mapOpen &&
          (appMap === null ? (
            <p className="muted">Loading…</p>
          ) : appMap === "failed" ? (
            <p className="app-suggestions__error" role="alert">
              {APP_MAP_FAILED_TEXT}
            </p>
          ) : (
            <>
              <p className="muted">
                {appMap.length} apps detected by name, bundle, package, or window title. Detection happens locally — none of these names leave
                your device.
              </p>
              <ul className="app-suggestions__map">
                {appMap.map((entry) => (
                  <li key={entry.key}>
                    {entry.key} ({entry.category}) → {entry.suggest.map(presetLabel).join(", ")}
                  </li>
                ))}
              </ul>
            </>
          ))}
      </div>
      <details>
        <summary>
          Custom app rules{rules.length > 0 ? ` (${rules.length})` : ""}
        </summary>
        <p className="muted">
          For an app Murvo does not recognize, enter a rule name and an app-name pattern, then choose the rewrite Murvo should suggest.
        </p>
        {rules.length === 0 ? (
          <p className="muted">No custom app rules.</p>
        ) : (
          <ul>
            {rules.map((rule) => (
              <li key={rule.id} className="app-suggestions__row">
                <span>{rule.label}</span>
                <code>{rule.matchRegex}</code>
                <span>→ {presetLabel(rule.suggest[0] ?? "")}</span>
                <button type="button" className="btn btn--small btn--quiet" onClick={() => removeRule(rule.id)}>
                  Remove
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="app-suggestions__row">
          <input type="text" aria-label="Rule name" placeholder="My CRM" value={ruleLabel} onChange={(e) => setRuleLabel(e.target.value)} />
          <input
            type="text"
            aria-label="App name pattern"
            placeholder={"my-crm\\\\.exe|MyCRM"}
            value={rulePattern}
            onChange={(e) => setRulePattern(e.target.value)}
          />
          <select aria-label="Suggested rewrite" value={rulePreset} onChange={(e) => setRulePreset(e.target.value)}>
            {rewritePresets.map((preset) => (
              <option key={preset.id} value={preset.id}>
                {preset.label}
              </option>
            ))}
          </select>
          <button type="button" className="btn btn--small" disabled={ruleLabel.trim() === "" || rulePattern.trim() === ""} onClick={addRule}>
            Add rule
          </button>
        </div>
      </details>
      <RewriteOptInModal open={pending !== null} onAccepted={onAccepted} onCancelled={onCancelled} />
    </section>
  );
}
