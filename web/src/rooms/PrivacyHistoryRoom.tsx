// Privacy & History: the History setting, the privacy receipts and the local data controls.
import { useState } from "react";
import { useTranslator } from "../i18n/LocaleProvider";
import { PrivacyReceiptsPanel } from "../privacy/PrivacyReceiptsPanel";
import { CheckRow } from "./controls";
import { PrivacyActions } from "./PrivacyActions";
import type { SettingsRoomProps } from "./roomProps";
import "./settings.css";

export default function PrivacyHistoryRoom({ storeHistory, onStoreHistoryChange, privacy }: SettingsRoomProps) {
  const t = useTranslator();
  // the room stays mounted once opened, so a requested confirmation and the last status survive navigation
  const [confirmRequested, setConfirmRequested] = useState(false);
  const [statusMessage, setStatusMessage] = useState("");
  return (
    <div className="settings-section" data-section="privacyHistory">
      <CheckRow
        label={t("settings.privacy.save_history")}
        hints={[t("settings.privacy.save_history_hint")]}
        checked={storeHistory}
        onChange={onStoreHistoryChange}
      />
      {privacy && (
        <>
          <PrivacyReceiptsPanel historyItems={privacy.historyItems} hasOlderHistory={privacy.hasOlderHistory} storeHistory={storeHistory} />
          <PrivacyActions
            onOpenPreferences={privacy.onOpenPreferences}
            onAfterReset={privacy.onAfterReset}
            resetOptions={privacy.resetOptions}
            confirmRequested={confirmRequested}
            setConfirmRequested={setConfirmRequested}
            statusMessage={statusMessage}
            setStatusMessage={setStatusMessage}
          />
        </>
      )}
    </div>
  );
}
