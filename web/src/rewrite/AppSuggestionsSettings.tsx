// App suggestions and the selected-text rewrite: the two switches behind the rewrite opt-in, the
// selection hotkey, the app map list and the user's own app rules. Every change is stored at once
// and announced to the main window.
import { useState } from "react";
import { toNormalizedAccelerator } from "../hotkeys/accelerator";
import { acceptRewriteOptIn, readRewriteOptIn, withdrawRewriteOptIn } from "../settings/rewriteOptIn";
import type { StorageLike } from "../settings/storage";
import { SUGGESTED_HOTKEYS, readWindowAwareSettings, writeWindowAwareSettings, type AppRule, type WindowAwareSettings } from "../settings/windowAwareSettings";
import { localStore } from "../runtime/runtime";
import { RewriteOptInModal, type OptInCancel } from "./RewriteOptInModal";
import { presetLabel, rewritePresets } from "./rewritePresets";
import "./rewrite.css";

type Feature = "enabled" | "selectionTransformEnabled";

export interface AppSuggestionsSettingsProps {
  /** The dictation hotkey: the selection hotkey may not be the same. */
  dictationHotkey: string;
  storage?: StorageLike | null;
  now?: () => number;
  random?: () => number;
  /** Loads the app map for the list; the real one is its own chunk. */
  loadAppMap?: () => Promise<readonly { key: string; category: string; suggest: readonly string[] }[]>;
}

const defaultLoadAppMap = async () => (await import("../appmap/windowAwareMap")).APP_ENTRIES;

export const HOTKEY_INVALID_TEXT = "That is not a hotkey Murvo can use. Try one like Ctrl+Shift+J.";
export const HOTKEY_TAKEN_TEXT = "That is your dictation hotkey. Pick a different one.";

/** Why a selection hotkey cannot be stored, or null when it can. */
export function selectionHotkeyProblem(text: string, dictationHotkey: string): string | null {
  const normalized = toNormalizedAccelerator(text);
  if (normalized === null) return HOTKEY_INVALID_TEXT;
  if (normalized === toNormalizedAccelerator(dictationHotkey)) return HOTKEY_TAKEN_TEXT;
  return null;
}

function compiles(pattern: string): boolean {
  try {
    new RegExp(pattern, "i");
    return true;
  } catch {
    return false;
  }
}

export function AppSuggestionsSettings({ dictationHotkey, storage: given, now = Date.now, random = Math.random, loadAppMap = defaultLoadAppMap }: AppSuggestionsSettingsProps) {
  const storage = given === undefined ? localStore() : given;
  const [settings, setSettings] = useState<WindowAwareSettings>(() => readWindowAwareSettings(storage));
  const [pending, setPending] = useState<Feature | null>(null);
  const [hotkeyDraft, setHotkeyDraft] = useState(settings.selectionTransformHotkey);
  const [hotkeyProblem, setHotkeyProblem] = useState<string | null>(null);
  const [mapOpen, setMapOpen] = useState(false);
  const [appMap, setAppMap] = useState<{ key: string; category: string; suggest: readonly string[] }[] | null>(null);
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

  const saveHotkey = (text: string) => {
    const trimmed = text.trim();
    const problem = selectionHotkeyProblem(trimmed, dictationHotkey);
    setHotkeyProblem(problem);
    if (problem) return;
    setHotkeyDraft(trimmed);
    store({ ...settings, selectionTransformHotkey: trimmed });
  };

  const toggleMap = () => {
    const next = !mapOpen;
    setMapOpen(next);
    if (next && appMap === null) void loadAppMap().then((entries) => setAppMap(entries.map((e) => ({ key: e.key, category: e.category, suggest: e.suggest }))));
  };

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
          {hotkeyProblem && (
            <p className="app-suggestions__error" role="alert">
              {hotkeyProblem}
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
