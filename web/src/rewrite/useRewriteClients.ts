// The rewrite client of the current backend URL (none while the URL is refused), the streamed
// dictation's translation with the session token bound, and the direct transcription outside
// the shell.
import { useCallback, useMemo, useRef } from "react";
import type { FetchLike, TimerPair } from "../runtime/platform";
import { createBrowserTranscriptionClient } from "../dictation/browserTranscriptionClient";
import type { TranslateFn } from "../dictation/streamedTranslate";
import type { BrowserTranscriptionClient } from "../dictation/transcribeBridge";
import { createTransformClient, type TransformClient } from "./transformClient";

export interface RewriteClients {
  transformClient: TransformClient | null;
  getTransformClient: () => TransformClient | null;
  translate: TranslateFn | null;
  createTranscriptionClient: (backendUrl: string, writeClipboard: (text: string) => Promise<void>) => BrowserTranscriptionClient;
}

export function useRewriteClients(options: {
  backendUrl: string;
  fetchImpl: FetchLike;
  timers: TimerPair;
  getSessionToken: () => string;
}): RewriteClients {
  const { backendUrl, fetchImpl, timers } = options;
  const tokenRef = useRef(options.getSessionToken);
  tokenRef.current = options.getSessionToken;
  const transformClient = useMemo(() => {
    try {
      return createTransformClient({ backendUrl, fetchImpl, timers });
    } catch {
      return null;
    }
  }, [backendUrl, fetchImpl, timers]);
  const clientRef = useRef(transformClient);
  clientRef.current = transformClient;
  const getTransformClient = useCallback(() => clientRef.current, []);
  const translate = useMemo<TranslateFn | null>(
    () => (transformClient ? (request) => transformClient.transform(tokenRef.current(), request) : null),
    [transformClient],
  );
  const createTranscriptionClient = useCallback(
    (url: string, writeClipboard: (text: string) => Promise<void>) => createBrowserTranscriptionClient({ backendUrl: url, fetchImpl, writeClipboard, timers }),
    [fetchImpl, timers],
  );
  return { transformClient, getTransformClient, translate, createTranscriptionClient };
}
