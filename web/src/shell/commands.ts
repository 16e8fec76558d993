// Every native command the page may call, with its arguments and its answer: one entry per row of
// the native command table, plus the shell's own commands the page uses. Calls go through
// `nativeCall`, so a misspelt name or a wrong argument does not compile.
import type { NativeTranscriptionResult } from "./transcription";
import type { Invoke } from "./bridge";

type None = void;

export interface NativeCommands {
  murvo_restart_app: { args: None; answer: unknown };
  murvo_set_tray_tooltip: { args: { text: string }; answer: unknown };
  murvo_set_tray_recording: { args: { recording: boolean }; answer: unknown };
  murvo_show_preview_window: { args: { text: string }; answer: unknown };
  murvo_hide_preview_window: { args: None; answer: unknown };
  murvo_take_preview_text: { args: None; answer: string | null };
  murvo_show_recording_indicator: { args: None; answer: unknown };
  murvo_set_recording_indicator_phase: { args: { phase: "recording" | "processing" | "done" | "hidden" }; answer: unknown };
  murvo_hide_recording_indicator: { args: None; answer: unknown };
  /** The answer is read leniently over the defaults. */
  get_desktop_integration_state: { args: { configuredHotkey: string }; answer: unknown };
  murvo_secure_session_load: { args: None; answer: unknown };
  murvo_secure_session_save: { args: { token: string }; answer: unknown };
  murvo_secure_session_clear: { args: None; answer: unknown };
  transcribe_microphone_audio: {
    args: {
      audioBase64: string;
      mimeType: string;
      mode: string;
      inputLanguage?: string | null;
      targetLanguage: string;
      copyToClipboard: boolean;
      storeHistory: boolean;
      backendUrl: string;
      authToken: string;
      customDictionary?: string | null;
      transcriptionModel?: string | null;
    };
    answer: NativeTranscriptionResult;
  };
  paste_into_active_window: { args: { text: string }; answer: unknown };
  selection_transform_snapshot_clipboard: { args: None; answer: string | null };
  selection_transform_read_selection: { args: None; answer: string };
  selection_transform_paste: { args: { transformed: string }; answer: unknown };
  selection_transform_restore_clipboard: { args: { previous?: string | null }; answer: unknown };
  register_global_hotkey: { args: { accelerator: string }; answer: unknown };
  unregister_global_hotkey: { args: None; answer: unknown };
  register_selection_transform_hotkey: { args: { accelerator: string }; answer: unknown };
  unregister_selection_transform_hotkey: { args: None; answer: unknown };
  get_active_window_context: { args: None; answer: unknown };
  murvo_check_for_update: { args: None; answer: unknown };
  murvo_install_update: { args: None; answer: unknown };
  list_meetings: { args: None; answer: unknown };
  start_meeting_capture: { args: None; answer: unknown };
  stop_meeting_capture: { args: None; answer: unknown };
  meeting_capture_status: { args: None; answer: unknown };
  speaker_memory_export: { args: { passphrase: string }; answer: { bytesBase64?: unknown } | null };
  speaker_memory_import: { args: { blobBase64: string; passphrase: string }; answer: unknown };
  style_corpus_status: { args: None; answer: unknown };
  style_corpus_forget: { args: None; answer: unknown };
  murvo_microphone_open: { args: None; answer: { id?: unknown; sampleRate?: unknown } | null };
  murvo_microphone_drain: { args: { id: number }; answer: { seq?: unknown; samples?: unknown } | null };
  murvo_microphone_close: { args: { id: number }; answer: unknown };
  // the shell's own
  "plugin:app|version": { args: None; answer: unknown };
  "plugin:autostart|is_enabled": { args: None; answer: unknown };
  "plugin:autostart|enable": { args: None; answer: unknown };
  "plugin:autostart|disable": { args: None; answer: unknown };
}

export type NativeCommandName = keyof NativeCommands;
export type CommandArgs<K extends NativeCommandName> = NativeCommands[K]["args"];
export type CommandAnswer<K extends NativeCommandName> = NativeCommands[K]["answer"];
type ArgList<K extends NativeCommandName> = CommandArgs<K> extends None ? [] : [args: CommandArgs<K>];

export type NativeCall = <K extends NativeCommandName>(cmd: K, ...args: ArgList<K>) => Promise<CommandAnswer<K>>;

/** The typed face of the shell's command call. */
export function nativeCall(invoke: Invoke): NativeCall {
  // a command without arguments is called with the name alone, as the shell's own callers do
  return <K extends NativeCommandName>(cmd: K, ...args: ArgList<K>) =>
    (args.length === 0 ? invoke(cmd) : invoke(cmd, args[0] as Record<string, unknown>)) as Promise<CommandAnswer<K>>;
}

/** One typed call without keeping the wrapper. */
export function callNative<K extends NativeCommandName>(invoke: Invoke, cmd: K, ...args: ArgList<K>): Promise<CommandAnswer<K>> {
  return nativeCall(invoke)(cmd, ...args);
}
