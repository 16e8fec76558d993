// About: the version, the update row, the keyboard shortcuts and the product's pages.
import { useTranslator } from "../i18n/LocaleProvider";
import { UpdateRow } from "../updates/UpdateRow";
import { productLinks } from "../settings/productLinks";
import type { SettingsRoomProps } from "./roomProps";
import "./settings.css";

export default function AboutRoom({ appVersion, about }: SettingsRoomProps) {
  const t = useTranslator();
  return (
    <div className="settings-section" data-section="about">
      {appVersion && (
        <div className="settings-row">
          <span>{t("settings.about.version")}</span>
          <span className="about-version">
            {t("settings.about.version_prefix")}
            {appVersion}
          </span>
        </div>
      )}
      {about?.update && (
        <div className="settings-row">
          <span>Update</span>
          <UpdateRow {...about.update} />
        </div>
      )}
      <div className="settings-row about-links">
        {about && (
          <button type="button" className="btn btn--small" onClick={about.onOpenShortcuts}>
            Keyboard shortcuts
          </button>
        )}
        <a href={productLinks.changelog} target="_blank" rel="noopener noreferrer">
          Changelog
        </a>
        <a href={productLinks.privacyPolicy} target="_blank" rel="noopener noreferrer">
          Privacy policy
        </a>
      </div>
    </div>
  );
}
