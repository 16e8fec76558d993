// The output step of every finished dictation: post-process, commit, then paste, preview or copy.

import { errorText } from "../runtime/errorText";
import type { Invoke } from "../shell/bridge";
import { callNative } from "../shell/commands";
import type { PrivacyReceipt, StageTimings } from "../shell/transcription";
import { detectLanguageSwitch, applyVoiceCommands as applyCommandTable } from "./voiceCommands";
import { applySnippets, type TextSnippet } from "./textSnippets";

export type { PasteBehavior } from "../settings/settings";
import type { PasteBehavior } from "../settings/settings";
export type PrimaryAction = "show_preview" | "copy_to_clipboard" | "direct_paste" | "direct_paste_unavailable";

export interface DictationResult {
  text: string;
  copied: boolean;
  warnings: string[];
  privacyReceipt: PrivacyReceipt | null;
  stageTimings: StageTimings | null;
  endToEndMs: number | null;
  provider: string | null;
}

export interface PastePlan {
  primaryAction: PrimaryAction;
  showPreview: boolean;
  shouldCopyToClipboard: boolean;
  shouldAttemptDirectPaste: boolean;
  status: string;
}

export const outputTexts = {
  preview: "Transcribed. Review the preview, then paste or copy when ready.",
  copied: "Transcribed and copied to clipboard.",
  copying: "Transcribed. Copying to clipboard...",
  typed: "Transcribed and typed into the active app.",
  directUnavailable:
    "Transcribed. Direct paste is not available in this build; copied to clipboard and showing preview.",
  pasteFailed: "Couldn't type into the active app — copied to clipboard and showing the preview instead.",
  noSpeech: "No speech detected.",
  clipboardError: "Murvo couldn't access the clipboard. Check Windows permissions and try again.",
  copiedNotice: "Copied to clipboard.",
  copiedToInsertNotice: "Copied to clipboard — paste it where you need it.",
} as const;

export function pastePlan(behavior: PasteBehavior, directPasteAvailable: boolean, copied: boolean): PastePlan {
  switch (behavior) {
    case "preview":
      return { primaryAction: "show_preview", showPreview: true, shouldCopyToClipboard: false, shouldAttemptDirectPaste: false, status: outputTexts.preview };
    case "clipboard":
      return {
        primaryAction: "copy_to_clipboard",
        showPreview: false,
        shouldCopyToClipboard: !copied,
        shouldAttemptDirectPaste: false,
        status: copied ? outputTexts.copied : outputTexts.copying,
      };
    default:
      return directPasteAvailable
        ? { primaryAction: "direct_paste", showPreview: false, shouldCopyToClipboard: false, shouldAttemptDirectPaste: true, status: outputTexts.typed }
        : {
            primaryAction: "direct_paste_unavailable",
            showPreview: true,
            shouldCopyToClipboard: !copied,
            shouldAttemptDirectPaste: false,
            status: outputTexts.directUnavailable,
          };
  }
}

export interface OutputContext {
  pasteBehavior: PasteBehavior;
  isShellRuntime: boolean;
  nativeDirectPasteAvailableOutsideShell: boolean;
  applyVoiceCommands: (text: string) => string;
  commitTranscript: (text: string) => void;
  openFloatingPreview: (text: string) => Promise<unknown>;
  directPaste: (text: string) => Promise<unknown>;
  setWarnings: (warnings: string[]) => void;
  setPrivacyReceipt: (receipt: PrivacyReceipt | null) => void;
  recordTiming: (result: DictationResult) => void;
  writeClipboard: (text: string) => Promise<void>;
  onClipboardError: (error: unknown) => void;
  setStatus: (status: string) => void;
  markTestRecordingComplete: () => void;
  /** A transcript that is blank after post-processing: nothing is delivered. */
  onNoSpeech: () => void;
}

export async function runOutputStep(result: DictationResult, ctx: OutputContext): Promise<string> {
  const directAvailable = ctx.isShellRuntime || ctx.nativeDirectPasteAvailableOutsideShell;
  const plan = pastePlan(ctx.pasteBehavior, directAvailable, result.copied);
  const text = ctx.applyVoiceCommands(result.text);

  // Pasting, copying or previewing nothing would wipe the user's clipboard for no text.
  if (text.trim() === "") {
    ctx.setWarnings(result.warnings);
    ctx.setPrivacyReceipt(result.privacyReceipt);
    ctx.recordTiming(result);
    ctx.onNoSpeech();
    return text;
  }

  ctx.commitTranscript(text);

  let showPreview = plan.showPreview;
  let shouldCopy = plan.shouldCopyToClipboard;
  let status = plan.status;
  if (plan.shouldAttemptDirectPaste) {
    try {
      await ctx.directPaste(text);
    } catch {
      showPreview = true;
      shouldCopy = !result.copied;
      status = outputTexts.pasteFailed;
    }
  }

  if (showPreview && ctx.isShellRuntime) {
    try {
      await ctx.openFloatingPreview(text);
    } catch {
      // the transcript stays visible in the main window's slip
    }
  }

  ctx.setWarnings(result.warnings);
  ctx.setPrivacyReceipt(result.privacyReceipt);
  ctx.recordTiming(result);

  if (shouldCopy) {
    try {
      await ctx.writeClipboard(text);
    } catch (error) {
      ctx.onClipboardError(error);
      ctx.markTestRecordingComplete();
      return text;
    }
  }

  ctx.setStatus(status);
  ctx.markTestRecordingComplete();
  return text;
}

export interface PostProcessDeps {
  voiceCommandsEnabled: () => boolean;
  inputLanguage: () => string;
  setInputLanguage: (code: string) => void;
  snippets: () => readonly TextSnippet[];
}

/** Language switch, voice commands, then snippets; settings read at the moment of the call. */
export function createPostProcessor(deps: PostProcessDeps) {
  return (text: string): string => {
    let out = text;
    if (deps.voiceCommandsEnabled()) {
      const switched = detectLanguageSwitch(out);
      if (switched.language && switched.language !== deps.inputLanguage()) deps.setInputLanguage(switched.language);
      out = applyCommandTable(switched.text);
    }
    const snippets = deps.snippets();
    if (snippets.length > 0) out = applySnippets(out, snippets);
    return out;
  };
}

export interface TrayTooltipResult {
  updated: boolean;
  reason?: string;
}

export async function trayTooltip(
  text: string,
  invoke: Invoke | null | undefined,
): Promise<TrayTooltipResult> {
  const trimmed = text.trim();
  if (!invoke) return { updated: false, reason: "The desktop shell is not available, so there is no tray tooltip." };
  try {
    await callNative(invoke, "murvo_set_tray_tooltip", { text: trimmed });
    return { updated: true };
  } catch (error) {
    return { updated: false, reason: errorText(error).slice(0, 200) };
  }
}

export interface SlipErrorLike {
  variant: string;
  reason: string;
  canRetry: boolean;
}

export const clipboardSlipError: SlipErrorLike = { variant: "clipboard", reason: outputTexts.clipboardError, canRetry: false };

export interface CopyDeps {
  currentTranscript: () => string;
  writeClipboard: (text: string) => Promise<void>;
  clearSlipError: () => void;
  showNotice: (text: string) => void;
  /** Shows the clipboard error; `retry` copies the same text again. */
  showClipboardError: (error: SlipErrorLike, retry: () => void) => void;
}

export function createCopyActions(deps: CopyDeps) {
  const copyWith = (notice: string) => {
    const copy = async (text?: string): Promise<void> => {
      const value = text ?? deps.currentTranscript();
      if (!value) return;
      try {
        await deps.writeClipboard(value);
        deps.clearSlipError();
        deps.showNotice(notice);
      } catch {
        deps.showClipboardError(clipboardSlipError, () => void copy(value));
      }
    };
    return copy;
  };
  return { copyTranscript: copyWith(outputTexts.copiedNotice), copyToInsert: copyWith(outputTexts.copiedToInsertNotice) };
}
