// Transcribes streamed chunks in parallel and stitches their texts in recording order.

export type AggregatorMode = "append" | "replace";

export interface ChunkAggregatorOptions {
  transcribeChunk: (blob: Blob, priorContext: string) => Promise<string>;
  onPartial?: (text: string) => void;
  onChunkError?: (error: unknown, index: number) => string | null;
  mode?: AggregatorMode;
}

export interface ChunkAggregator {
  flushChunk(blob: Blob): void;
  finalize(): Promise<string>;
  cancel(): void;
  currentText(): string;
  chunkCount(): number;
}

function stitchAppend(texts: readonly (string | null)[]): string {
  return texts
    .filter((t): t is string => typeof t === "string")
    .map((t) => t.trim())
    .filter((t) => t !== "")
    .join(" ")
    .replace(/[ \t]+\n/g, "\n")
    .replace(/\n[ \t]+/g, "\n")
    .replace(/ {2,}/g, " ");
}

function stitchReplace(texts: readonly (string | null)[]): string {
  for (let i = texts.length - 1; i >= 0; i--) {
    const t = texts[i];
    if (typeof t === "string" && t.trim() !== "") return t.trim();
  }
  return "";
}

export function createChunkAggregator(options: ChunkAggregatorOptions): ChunkAggregator {
  const stitch = options.mode === "replace" ? stitchReplace : stitchAppend;
  const texts: (string | null)[] = [];
  const pending: Promise<void>[] = [];
  let closed = false;
  let cancelled = false;
  let finalText: string | null = null;

  const currentText = () => stitch(texts);

  return {
    flushChunk(blob) {
      if (closed) return;
      const index = texts.length;
      texts.push(null);
      const prior = currentText();
      const job = (async () => {
        let text: string | null;
        try {
          text = await options.transcribeChunk(blob, prior);
        } catch (error) {
          try {
            text = options.onChunkError?.(error, index) ?? null;
          } catch {
            text = null;
          }
        }
        if (cancelled) return;
        texts[index] = text;
        try {
          options.onPartial?.(currentText());
        } catch {
          // a faulty display callback must not lose the chunk
        }
      })();
      pending.push(job);
    },
    async finalize() {
      if (finalText !== null) return finalText;
      closed = true;
      await Promise.all(pending);
      if (finalText === null) finalText = currentText();
      return finalText;
    },
    cancel() {
      cancelled = true;
      closed = true;
      if (finalText === null) finalText = currentText();
    },
    currentText,
    chunkCount: () => texts.length,
  };
}
