// Compose records through the same transcription bridge as a dictation: the native command inside
// the shell, the direct upload outside it.
import { useMemo } from "react";
import type { AppPlatform } from "../runtime/platform";
import { createTranscribeBridge, type BrowserTranscriptionClient, type TranscribeFn } from "../dictation/transcribeBridge";
import { blobToBase64 } from "../runtime/runtime";

type CreateTranscriptionClient = (backendUrl: string, writeClipboard: (text: string) => Promise<void>) => BrowserTranscriptionClient;

export function useComposeTranscribe(platform: Pick<AppPlatform, "inShell" | "invoke">, createTranscriptionClient: CreateTranscriptionClient): TranscribeFn {
  const { inShell, invoke } = platform;
  return useMemo(
    () =>
      createTranscribeBridge({
        isShellRuntime: inShell,
        invoke,
        blobToBase64,
        createTranscriptionClient,
        writeClipboard: (text) => navigator.clipboard.writeText(text),
      }),
    [inShell, invoke, createTranscriptionClient],
  );
}
