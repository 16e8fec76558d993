// Translates the stitched streaming transcript once at the end, keeping the verbatim text on failure.
import { errorText } from "../runtime/errorText";

export interface TransformResultLike {
  status: string;
  transformedText?: string;
}

export type TranslateFn = (request: { presetId: "translate"; text: string; targetLanguage: string }) => Promise<TransformResultLike>;

export interface StreamedTranslation {
  text: string;
  warning?: string;
}

export const TRANSLATION_UNAVAILABLE =
  "Couldn't translate the streamed transcript (translation isn't available on the backend right now); showing the verbatim transcription.";

export async function streamedTranslate(
  mode: string,
  text: string,
  targetLanguage: string,
  translate: TranslateFn | null | undefined,
): Promise<StreamedTranslation> {
  if (mode !== "translate" || text.trim() === "" || targetLanguage.trim() === "") return { text };
  // without a transform call the text stays verbatim, and the user is told so
  if (!translate) return { text, warning: TRANSLATION_UNAVAILABLE };
  try {
    const result = await translate({ presetId: "translate", text, targetLanguage });
    if (result.status === "success" && typeof result.transformedText === "string") return { text: result.transformedText };
    return { text, warning: TRANSLATION_UNAVAILABLE };
  } catch (error) {
    return { text, warning: `Couldn't translate the streamed transcript (${errorText(error)}); showing the verbatim transcription.` };
  }
}
