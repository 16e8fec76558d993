// Developer builds only: the backend URL and the session token, editable by hand.
import { useDraft } from "../state/useDraft";

export interface DeveloperOptionsProps {
  backendUrl: string;
  sessionToken: string;
  recording: boolean;
  onBackendUrlChange: (url: string) => void;
  onSessionTokenChange: (token: string) => void;
}

export function DeveloperOptions({ backendUrl, sessionToken, recording, onBackendUrlChange, onSessionTokenChange }: DeveloperOptionsProps) {
  // the URL is applied when the field is left, so a half-typed address never signs the user out
  const [urlDraft, setUrlDraft] = useDraft(backendUrl);
  const commitUrl = () => {
    if (urlDraft.trim() !== "" && urlDraft !== backendUrl) onBackendUrlChange(urlDraft.trim());
  };
  return (
    <details className="dev-options">
      <summary>
        <span aria-hidden="true">•••</span> Developer options
        <span className="field-hint"> Backend URL and session token — only for local dev</span>
      </summary>
      <label className="field-group">
        <span className="field-label">Murvo backend URL</span>
        <input
          className="text-field"
          type="url"
          value={urlDraft}
          placeholder="http://127.0.0.1:8765"
          disabled={recording}
          onChange={(e) => setUrlDraft(e.target.value)}
          onBlur={commitUrl}
          onKeyDown={(e) => {
            if (e.key === "Enter") commitUrl();
          }}
        />
      </label>
      <label className="field-group">
        <span className="field-label">Current session token</span>
        <input
          className="text-field"
          type="password"
          autoComplete="off"
          value={sessionToken}
          placeholder="created by device login; optional during local dev"
          disabled={recording}
          onChange={(e) => onSessionTokenChange(e.target.value)}
        />
      </label>
    </details>
  );
}
