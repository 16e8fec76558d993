// The connected room's way into Compose.
export function ComposeRow({ onOpen }: { onOpen: () => void }) {
  return (
    <div className="settings-row compose-row">
      <div>
        <strong>Compose</strong>
        <p className="muted">Build a longer draft from dictated sections.</p>
      </div>
      <kbd className="kbd">Ctrl+Shift+C</kbd>
      <button type="button" className="btn" onClick={onOpen}>
        Open Compose
      </button>
    </div>
  );
}
