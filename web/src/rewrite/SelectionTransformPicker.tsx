// The picker of a selected-text rewrite: the selection, why a preset is suggested, one chip per
// preset (the suggested one first), and the outcome.
import { useEffect, useMemo, useRef, useState } from "react";
import { useDialogEscape } from "../keyboard/useDialogEscape";
import { rewritePresets, type RewritePreset } from "../settings/rewritePresets";
import type { SelectionTransform } from "./useSelectionTransform";
import "./rewrite.css";

export interface SelectionTransformPickerProps {
  open: boolean;
  selection: string;
  suggestedPresetId: string | null;
  suggestionCaption: string | null;
  busy: boolean;
  resultText: string | null;
  resultError: string | null;
  onClose: () => void;
  onPick: (presetId: string) => void;
  onCopy: () => void;
}

export const PREVIEW_LIMIT = 80;
const PREVIEW_KEEP = 77;

/** The selection as the picker quotes it: over 80 characters, the first 77 and "…" (never half a surrogate pair). */
export function selectionPreview(text: string): string {
  const chars = Array.from(text);
  return chars.length > PREVIEW_LIMIT ? chars.slice(0, PREVIEW_KEEP).join("") + "…" : text;
}

/** All presets in table order, the suggested one moved to the front. */
export function orderedPresets(suggested: string | null): RewritePreset[] {
  const first = rewritePresets.find((p) => p.id === suggested);
  return first ? [first, ...rewritePresets.filter((p) => p !== first)] : [...rewritePresets];
}

export function SelectionTransformPicker(props: SelectionTransformPickerProps) {
  const { open, selection, suggestedPresetId, suggestionCaption, busy, resultText, resultError, onClose, onPick, onCopy } = props;
  const [picked, setPicked] = useState<string | null>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const surfaceRef = useRef<HTMLDivElement>(null);
  useDialogEscape({ open, onEscape: onClose, initialFocusRef: closeRef, surfaceRef });
  useEffect(() => setPicked(null), [open, selection]);
  const presets = useMemo(() => orderedPresets(suggestedPresetId), [suggestedPresetId]);
  if (!open) return null;

  return (
    <div className="rewrite-picker" role="dialog" aria-modal="false" aria-label="Choose a rewrite option for the selected text" ref={surfaceRef}>
      <header className="rewrite-picker__header">
        <h2 className="rewrite-picker__title">Rewrite selected text</h2>
        <button type="button" className="btn btn--quiet btn--icon" aria-label="Close" ref={closeRef} onClick={onClose}>
          ×
        </button>
      </header>
      <p className="rewrite-picker__selection" dir="auto">
        “{selectionPreview(selection)}”
      </p>
      {suggestionCaption && <p className="rewrite-picker__caption muted">{suggestionCaption}</p>}
      <div className="rewrite-picker__chips">
        {presets.map((preset) => {
          const suggested = preset.id === suggestedPresetId;
          return (
            <button
              key={preset.id}
              type="button"
              className={`chip rewrite-chip${suggested ? " rewrite-chip--suggested" : ""}`}
              data-preset={preset.id}
              data-suggested={suggested ? "" : undefined}
              title={preset.description}
              aria-pressed={picked === preset.id}
              disabled={busy}
              onClick={() => {
                setPicked(preset.id);
                onPick(preset.id);
              }}
            >
              {preset.label}
            </button>
          );
        })}
      </div>
      <div className="rewrite-picker__outcome" aria-live="polite">
        {busy && <p className="muted">Rewriting…</p>}
        {!busy && resultError && <p className="rewrite-picker__error">{resultError} Try another rewrite option.</p>}
        {!busy && resultText !== null && (
          <div className="rewrite-picker__result">
            <h3 className="rewrite-picker__result-title">Rewritten text</h3>
            <p className="rewrite-picker__result-text" dir="auto">
              {resultText}
            </p>
            <button type="button" className="btn btn--small" onClick={onCopy}>
              Copy
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

/** The picker over the state of useSelectionTransform; Copy puts the result on the clipboard. */
export function SelectionRewritePicker({ rewrite }: { rewrite: SelectionTransform }) {
  return (
    <SelectionTransformPicker
      open={rewrite.pickerOpen}
      selection={rewrite.selection}
      suggestedPresetId={rewrite.pickerSuggestion?.suggest[0] ?? null}
      suggestionCaption={rewrite.pickerSuggestion?.caption ?? null}
      busy={rewrite.transformBusy}
      resultText={rewrite.resultText}
      resultError={rewrite.resultError}
      onClose={rewrite.closePicker}
      onPick={(presetId) => void rewrite.pick(presetId)}
      onCopy={rewrite.copyResult}
    />
  );
}
