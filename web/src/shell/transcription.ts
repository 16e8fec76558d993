// What a transcription answers: the native command's reply, and the same with its timings read,
// which both the native road and the browser client hand on.
export interface PrivacyReceipt {
  audioRetentionPolicy: string;
  audioReceivedAt: string;
  transcribedAt: string;
  audioDiscardedAt: string;
  audioInMemoryMs: number;
}

export interface StageTimings {
  sttMs: number;
  meteringMs: number;
  postPassMs: number;
  historyMs: number;
  totalMs: number;
}

export interface BridgeTranscription {
  text: string;
  provider?: string | null;
  copied?: boolean;
  warnings?: string[];
  detectedLanguage?: string | null;
  privacyReceipt?: PrivacyReceipt | null;
  stageTimings?: StageTimings | null;
}

/** The native command's answer: the same fields, with the timings as the backend sent them. */
export type NativeTranscriptionResult = Omit<BridgeTranscription, "stageTimings"> & { timings?: unknown };
