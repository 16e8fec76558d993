// Account: the account panel.
import { AccountPanel } from "../account/AccountPanel";
import type { SettingsRoomProps } from "./roomProps";
import "./settings.css";

export default function AccountRoom({ account }: SettingsRoomProps) {
  if (!account) return null;
  return (
    <div className="settings-section" data-section="account">
      <AccountPanel {...account} />
    </div>
  );
}
