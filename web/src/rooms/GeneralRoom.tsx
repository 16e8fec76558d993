// General: start at login and the interface language.
import { useTranslator } from "../i18n/LocaleProvider";
import type { UiLanguage } from "../settings/languages";
import { AutostartToggle } from "./AutostartToggle";
import { ChoiceRow, SettingsGroup } from "./controls";
import type { SettingsRoomProps } from "./roomProps";
import "./settings.css";

const uiChoices: ReadonlyArray<readonly [UiLanguage, string]> = [
  ["auto", "auto"],
  ["en", "english"],
  ["he", "hebrew"],
  ["ru", "russian"],
];

export default function GeneralRoom({ uiLanguage, onUiLanguageChange, autostartClient = null, invoke }: SettingsRoomProps) {
  const t = useTranslator();
  return (
    <div className="settings-section" data-section="general">
      <AutostartToggle client={autostartClient} inShell={autostartClient !== null || invoke !== null} />
      <SettingsGroup title={t("settings.general.interface_language")}>
        <p className="field-hint">{t("settings.general.interface_language_hint")}</p>
        {uiChoices.map(([code, name]) => (
          <ChoiceRow
            key={code}
            label={t(`settings.general.ui_language.${name}_label`)}
            description={t(`settings.general.ui_language.${name}_description`)}
            selected={uiLanguage === code}
            onChoose={() => onUiLanguageChange(code)}
          />
        ))}
      </SettingsGroup>
    </div>
  );
}
