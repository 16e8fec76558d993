// Language & modes: the spoken language, the dictation mode and the output language.
import { useId } from "react";
import { useTranslator } from "../i18n/LocaleProvider";
import type { LookupKey } from "../i18n/i18n";
import { useDraft } from "../state/useDraft";
import { languageOwnNames, spokenLanguagePickerOrder, type DictationMode, type InputLanguageCode } from "../settings/languages";
import { ChoiceRow, SettingsGroup } from "./controls";
import type { SettingsRoomProps } from "./roomProps";
import "./settings.css";

const spokenCaptions: Partial<Record<InputLanguageCode, LookupKey>> = {
  auto: "settings.language.auto_description",
  he: "settings.language.hebrew_description",
  ru: "settings.language.russian_description",
};

const modeChoices: ReadonlyArray<readonly [DictationMode, string]> = [
  ["transcribe_only", "exact"],
  ["clean", "clean"],
  ["translate", "translate"],
];

/** "Write in": every edit goes on, but a blank field gives back the stored language when it is left. */
function OutputLanguageField({ value, disabled, onChange }: { value: string; disabled: boolean; onChange: (v: string) => void }) {
  const t = useTranslator();
  const id = useId();
  const [draft, setDraft] = useDraft(value);
  return (
    <div className="settings-field">
      <label className="field-label" htmlFor={id}>
        {t("settings.language.write_in")}
      </label>
      <input
        id={id}
        type="text"
        className="settings-input text-field"
        value={draft}
        disabled={disabled}
        placeholder={t("settings.language.output_placeholder")}
        aria-describedby={`${id}-hint`}
        onChange={(e) => {
          const next = e.currentTarget.value;
          setDraft(next);
          if (next.trim() !== "") onChange(next);
        }}
        onBlur={() => {
          if (draft.trim() === "") setDraft(value);
        }}
      />
      <p id={`${id}-hint`} className="field-hint">
        {t("settings.language.output_hint")}
      </p>
    </div>
  );
}

export default function LanguageModesRoom(props: SettingsRoomProps) {
  const { inputLanguage, mode, outputLanguage, recording, onInputLanguageChange, onModeChange, onOutputLanguageChange } = props;
  const t = useTranslator();
  return (
    <div className="settings-section" data-section="languageModes">
      <SettingsGroup title={t("settings.language.spoken_language")} disabled={recording}>
        {spokenLanguagePickerOrder.map((code) => {
          const caption = spokenCaptions[code];
          return (
            <ChoiceRow
              key={code}
              label={languageOwnNames[code]}
              lang={code === "auto" ? "en" : code}
              description={caption ? t(caption) : undefined}
              selected={inputLanguage === code}
              onChoose={() => onInputLanguageChange(code)}
            />
          );
        })}
      </SettingsGroup>
      <SettingsGroup title={t("settings.language.mode")} disabled={recording}>
        {modeChoices.map(([value, name]) => (
          <ChoiceRow
            key={value}
            label={t(`settings.language.mode_${name}_label`)}
            description={t(`settings.language.mode_${name}_description`)}
            selected={mode === value}
            onChoose={() => onModeChange(value)}
          />
        ))}
      </SettingsGroup>
      <OutputLanguageField value={outputLanguage} disabled={recording} onChange={onOutputLanguageChange} />
    </div>
  );
}
