// The About room's update line: the status of the last check and the manual check.
export interface UpdateRowProps {
  statusText: string;
  checking: boolean;
  onCheck: () => void;
}

export function UpdateRow({ statusText, checking, onCheck }: UpdateRowProps) {
  return (
    <div className="update-row">
      <span className="update-row__status" role="status">
        {checking ? "Checking…" : statusText}
      </span>
      <button type="button" className="btn btn--small" disabled={checking} onClick={onCheck}>
        Check for updates
      </button>
    </div>
  );
}
