// Shown when the sign-in could not be written to (or read from) the system keychain.

export type KeychainFailure = "save" | "load" | "clear";

const texts: Record<KeychainFailure, string> = {
  save: "Murvo could not save your sign-in to the system keychain. Your sign-in may not survive closing the app.",
  load: "Murvo could not read your sign-in from the system keychain. Your sign-in may not survive closing the app.",
  clear: "Murvo could not remove your sign-in from the system keychain. It stays stored on this device until it is removed.",
};
const retryLabels: Record<KeychainFailure, string> = { save: "Try saving again", load: "Try saving again", clear: "Try removing again" };

export function KeychainWarning({
  failure = "save",
  onRetry,
  disabled = false,
}: {
  failure?: KeychainFailure;
  onRetry?: () => void;
  disabled?: boolean;
}) {
  return (
    <div className="status app-keychain-warning" role="alert">
      <span>{texts[failure]}</span>
      {onRetry && (
        <button type="button" className="btn btn--small" disabled={disabled} onClick={onRetry}>
          {retryLabels[failure]}
        </button>
      )}
    </div>
  );
}
