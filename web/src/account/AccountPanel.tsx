// The account room: profile, usage against the quota, devices, the keychain warning and sign-out.
import { KeychainWarning } from "./KeychainWarning";
import type { DeviceRecord, SessionContext } from "../backend/authClient";
import type { QuotaInfo } from "../backend/quota";
import { openExternal as openInBrowser, productLinks } from "../settings/productLinks";
import { DevicesList } from "./DevicesList";
import { avatarInitials, planLabel, usageFigures } from "./planLabel";


export interface AccountPanelProps {
  sessionContext: SessionContext | null;
  /** A saved sign-in kept while the backend could not be reached to check it. */
  restoreDeferred?: boolean;
  quota: QuotaInfo | null;
  quotaLoading: boolean;
  devices: readonly DeviceRecord[];
  keychainSaveFailed: boolean;
  keychainLoadFailed: boolean;
  authBusy: boolean;
  recording: boolean;
  onRetryKeychainSave: () => void;
  onSignOut: () => void;
  onReturnToDictation: () => void;
  /** Opens an address in the system browser. */
  openExternal?: (url: string) => void;
}

function Usage({ quota, quotaLoading }: { quota: QuotaInfo | null; quotaLoading: boolean }) {
  if (quotaLoading) return <p className="muted">Loading usage...</p>;
  if (!quota) return null;
  if (quota.quota_seconds === 0) return <p className="account-usage">Unlimited usage</p>;
  const q = Math.round(quota.quota_seconds / 60);
  if (quota.used_seconds_today === null) return <p className="account-usage">{`Up to ${q} min a day`}</p>;
  const { usedMinutes, quotaMinutes, percent } = usageFigures(quota.quota_seconds, quota.used_seconds_today);
  return (
    <div className="account-usage">
      <div className="account-usage__bar" role="presentation">
        <div className="account-usage__fill" style={{ width: `${percent}%` }} data-percent={percent} />
      </div>
      <p>{`${usedMinutes} min used of ${quotaMinutes} min today`}</p>
    </div>
  );
}

export function AccountPanel(props: AccountPanelProps) {
  const { sessionContext, restoreDeferred = false, quota, quotaLoading, devices, authBusy, recording } = props;
  const openExternal = props.openExternal ?? openInBrowser;
  const locked = authBusy || recording;
  const keychainWarning = (props.keychainSaveFailed || props.keychainLoadFailed) && (
    <KeychainWarning
      failure={props.keychainSaveFailed ? "save" : "load"}
      onRetry={props.keychainSaveFailed ? props.onRetryKeychainSave : undefined}
      disabled={locked}
    />
  );
  const signOut = (
    <button type="button" className="btn" disabled={locked} onClick={props.onSignOut}>
      Sign out
    </button>
  );

  if (!sessionContext) {
    return (
      <div className="account-panel">
        <p>Sign in from the main dictation screen to view your account.</p>
        {keychainWarning}
        {/* a saved sign-in waiting for the backend can still be dropped from here */}
        {restoreDeferred && signOut}
        <button type="button" className="btn btn--primary" onClick={props.onReturnToDictation}>
          Back to dictation
        </button>
      </div>
    );
  }

  const email = sessionContext.user.email;
  const plan = planLabel(quota?.plan);
  return (
    <div className="account-panel">
      <div className="account-profile">
        <span className="account-profile__avatar" aria-hidden="true">
          {avatarInitials(email)}
        </span>
        <span className="account-profile__email">{email}</span>
        {plan && <span className={`tag${quota?.plan?.trim() === "pro" ? " tag--accent" : ""}`}>{plan}</span>}
      </div>
      <Usage quota={quota} quotaLoading={quotaLoading} />
      <DevicesList devices={devices} fallbackCurrentDevice={sessionContext.device} />
      {keychainWarning}
      <div className="account-panel__actions">
        <button type="button" className="btn" onClick={() => openExternal(productLinks.webDashboard)}>
          Open web dashboard
        </button>
        {signOut}
      </div>
    </div>
  );
}
