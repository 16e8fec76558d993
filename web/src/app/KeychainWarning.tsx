// Shown when the sign-in could not be written to (or read from) the system keychain.

export function KeychainWarning({
  failure = "save",
  onRetry,
  disabled = false,
}: {
  failure?: "save" | "load";
  onRetry?: () => void;
  disabled?: boolean;
}) {
  const text =
    failure === "load"
      ? "Murvo could not read your sign-in from the system keychain. Your sign-in may not survive closing the app."
      : "Murvo could not save your sign-in to the system keychain. Your sign-in may not survive closing the app.";
  return (
    <div className="status app-keychain-warning" role="alert">
      <span>{text}</span>
      {onRetry && (
        <button type="button" className="btn btn--small" disabled={disabled} onClick={onRetry}>
          Try saving again
        </button>
      )}
    </div>
  );
}
