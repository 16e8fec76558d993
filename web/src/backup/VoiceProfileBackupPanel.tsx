// Export and import of the voice profile (the speaker-memory library) as a passphrase-protected code.
// The native error texts are never shown: they could echo details the user cannot act on.
import { useId, useRef, useState } from "react";
import type { Invoke } from "../shell/bridge";
import { callNative } from "../shell/commands";

export const MIN_PASSPHRASE_LENGTH = 8;
export const BACKUP_FILE_NAME = "murvo-voice-profile-backup.txt";
const passphraseMessage = `Passphrase must be at least ${MIN_PASSPHRASE_LENGTH} characters.`;
const placeholder = `At least ${MIN_PASSPHRASE_LENGTH} characters`;

export interface VoiceProfileBackupPanelProps {
  invoke: Invoke;
  /** The confirmation dialog of the platform; absent where there is none. */
  confirm?: ((question: string) => boolean) | null;
  /** Saves a text file through the page's downloads. */
  saveFile?: (name: string, text: string) => void;
}

function downloadText(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // the download has its own copy once started
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

const platformConfirm = typeof window !== "undefined" && typeof window.confirm === "function" ? (q: string) => window.confirm(q) : null;

export function VoiceProfileBackupPanel({ invoke, confirm = platformConfirm, saveFile = downloadText }: VoiceProfileBackupPanelProps) {
  const ids = { export: useId(), code: useId(), importCode: useId(), importPass: useId(), file: useId() };
  const [phase, setPhase] = useState<"idle" | "exporting" | "importing">("idle");
  const [exportPassphrase, setExportPassphrase] = useState("");
  const [backupCode, setBackupCode] = useState<string | null>(null);
  const [exportError, setExportError] = useState<string | null>(null);
  const [importCode, setImportCode] = useState("");
  const [importPassphrase, setImportPassphrase] = useState("");
  const [importSuccess, setImportSuccess] = useState<string | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  // the commands are synchronous on the native side, but a second click may land before the answer
  const busy = useRef(false);

  const runExport = async () => {
    if (busy.current) return;
    setExportError(null);
    setBackupCode(null);
    if (exportPassphrase.length < MIN_PASSPHRASE_LENGTH) {
      setExportError(passphraseMessage);
      return;
    }
    busy.current = true;
    setPhase("exporting");
    try {
      const answer = await callNative(invoke, "speaker_memory_export", { passphrase: exportPassphrase });
      if (typeof answer?.bytesBase64 !== "string") throw new Error("no backup code");
      setBackupCode(answer.bytesBase64);
    } catch {
      setExportError("Couldn't create the backup code. Try again.");
    } finally {
      busy.current = false;
      setPhase("idle");
    }
  };

  const runImport = async () => {
    if (busy.current) return;
    setImportError(null);
    setImportSuccess(null);
    if (importPassphrase.length < MIN_PASSPHRASE_LENGTH) {
      setImportError(passphraseMessage);
      return;
    }
    if (importCode.trim() === "") {
      setImportError("Paste your backup code first.");
      return;
    }
    if (confirm && !confirm("This replaces your voice profile on this device. Continue?")) return;
    busy.current = true;
    setPhase("importing");
    try {
      await callNative(invoke, "speaker_memory_import", { blobBase64: importCode.trim(), passphrase: importPassphrase });
      setImportSuccess("Restored — restart Murvo to finish.");
      setImportCode("");
      setImportPassphrase("");
    } catch {
      setImportError("Couldn't restore the voice profile. Check the backup code and passphrase, then try again.");
    } finally {
      busy.current = false;
      setPhase("idle");
    }
  };

  const openFile = async (file: File | undefined) => {
    if (!file) return;
    try {
      setImportCode((await file.text()).trim());
    } catch {
      setImportError("Couldn't restore the voice profile. Check the backup code and passphrase, then try again.");
    }
  };

  return (
    <section className="backup-panel" aria-labelledby={`${ids.export}-heading`}>
      <h3 id={`${ids.export}-heading`}>Back up your voice profile</h3>
      <p className="field-hint">
        Create a backup code to move your voice profile to another device. Murvo cannot recover a lost passphrase, and without it
        the backup cannot be restored.
      </p>
      <div className="settings-field">
        <label className="field-label" htmlFor={ids.export}>
          Backup passphrase
        </label>
        <div className="backup-panel__row">
          <input
            id={ids.export}
            type="password"
            className="settings-input text-field"
            autoComplete="new-password"
            placeholder={placeholder}
            value={exportPassphrase}
            disabled={phase === "exporting"}
            onChange={(e) => setExportPassphrase(e.currentTarget.value)}
          />
          <button type="button" className="btn btn--small" disabled={phase !== "idle"} onClick={() => void runExport()}>
            {phase === "exporting" ? "Creating…" : "Create backup code"}
          </button>
        </div>
      </div>
      {exportError && (
        <p className="status settings-error" role="alert">
          {exportError}
        </p>
      )}
      {backupCode !== null && (
        <div className="settings-field">
          <p className="field-hint">Save this backup code in a password manager or other secure place. It cannot be used without your passphrase.</p>
          <label className="field-label" htmlFor={ids.code}>
            Voice profile backup code
          </label>
          <textarea id={ids.code} className="settings-input text-field backup-panel__code" rows={6} readOnly spellCheck={false} value={backupCode} />
          <button type="button" className="btn btn--small" onClick={() => saveFile(BACKUP_FILE_NAME, backupCode)}>
            Save to file
          </button>
        </div>
      )}
      <hr className="backup-panel__separator" />
      <h3>Restore a voice profile</h3>
      <div className="settings-field">
        <label className="field-label" htmlFor={ids.importCode}>
          Backup code
        </label>
        <textarea
          id={ids.importCode}
          className="settings-input text-field backup-panel__code"
          rows={4}
          spellCheck={false}
          placeholder="Paste your backup code"
          value={importCode}
          disabled={phase === "importing"}
          onChange={(e) => setImportCode(e.currentTarget.value)}
        />
        <label className="btn btn--small backup-panel__file" htmlFor={ids.file}>
          Open backup file…
        </label>
        <input
          id={ids.file}
          type="file"
          accept=".txt,text/plain"
          className="visually-hidden"
          disabled={phase === "importing"}
          onChange={(e) => {
            void openFile(e.currentTarget.files?.[0]);
            e.currentTarget.value = "";
          }}
        />
      </div>
      <div className="settings-field">
        <label className="field-label" htmlFor={ids.importPass}>
          Passphrase
        </label>
        <div className="backup-panel__row">
          <input
            id={ids.importPass}
            type="password"
            className="settings-input text-field"
            autoComplete="current-password"
            placeholder={placeholder}
            value={importPassphrase}
            disabled={phase === "importing"}
            onChange={(e) => setImportPassphrase(e.currentTarget.value)}
          />
          <button type="button" className="btn btn--small" disabled={phase !== "idle"} onClick={() => void runImport()}>
            {phase === "importing" ? "Decrypting…" : "Restore"}
          </button>
        </div>
      </div>
      {importError && (
        <p className="status settings-error" role="alert">
          {importError}
        </p>
      )}
      {importSuccess && (
        <p className="status" role="status">
          {importSuccess}
        </p>
      )}
    </section>
  );
}
