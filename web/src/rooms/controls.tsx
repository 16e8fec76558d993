// Small controls the settings rooms share: a pressed-state choice row and a checkbox with hints.
import { useId, type ReactNode } from "react";

export function ChoiceRow({
  label,
  description,
  selected,
  disabled = false,
  lang,
  onChoose,
}: {
  label: string;
  description?: string;
  selected: boolean;
  disabled?: boolean;
  lang?: string;
  onChoose: () => void;
}) {
  return (
    <button type="button" className="settings-choice row-button" aria-pressed={selected} disabled={disabled} onClick={onChoose}>
      <span className="settings-choice__text">
        <span className="settings-choice__label" lang={lang}>
          {label}
        </span>
        {description && <span className="settings-choice__description">{description}</span>}
      </span>
      {selected && (
        <span className="settings-choice__check" aria-hidden="true">
          ✓
        </span>
      )}
    </button>
  );
}

export function CheckRow({
  label,
  hints = [],
  checked,
  disabled = false,
  onChange,
}: {
  label: ReactNode;
  hints?: string[];
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  const hintId = useId();
  return (
    <div className="settings-field">
      <label className="settings-check">
        <input
          type="checkbox"
          checked={checked}
          disabled={disabled}
          aria-describedby={hints.length > 0 ? hintId : undefined}
          onChange={(e) => onChange(e.currentTarget.checked)}
        />
        <span>{label}</span>
      </label>
      {hints.length > 0 && (
        <p id={hintId} className="field-hint">
          {hints.join(" ")}
        </p>
      )}
    </div>
  );
}

export function SettingsGroup({ title, disabled = false, children }: { title: string; disabled?: boolean; children?: ReactNode }) {
  return (
    <fieldset className="settings-group" disabled={disabled}>
      <legend className="settings-group__title">{title}</legend>
      {children}
    </fieldset>
  );
}
