// The backend's rewrite service: one preset applied to one text, with a hard limit on the wait
// for the answer (not on reading its body).
import { isPlainObject } from "../runtime/isPlainObject";
import { bearerHeaders, fieldText, globalTimers, httpErrors, normalizeBackendUrl, requiredText } from "../backend/http";
import type { FetchLike, TimerPair } from "../runtime/platform";
import { isRewritePresetId, type RewritePresetId } from "../settings/rewritePresets";

export interface TransformRequest {
  presetId: string;
  text: string;
  targetLanguage: string;
  systemPrompt?: string;
  styleProfile?: string;
}

export interface TransformResult {
  status: "not_implemented" | "success";
  presetId: RewritePresetId;
  targetLanguage: string | null;
  message: string;
  transformedText?: string;
}

export interface TransformClient {
  transform(token: string, request: TransformRequest): Promise<TransformResult>;
}

export const TRANSFORM_TIMEOUT_MS = 45000;
export const TRANSFORM_TIMEOUT_TEXT = "Transformation timed out — the backend did not respond within 45 seconds.";

const nonBlank = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";

export function readTransformResult(body: unknown): TransformResult {
  if (!isPlainObject(body)) throw new Error("transform response must be an object");
  const status = body.status;
  if (status !== "not_implemented" && status !== "success") throw new Error("transform response status must be 'not_implemented' or 'success'");
  const presetId = requiredText(body.preset_id, "preset_id");
  if (!isRewritePresetId(presetId)) throw new Error("Invalid transform preset");
  const targetLanguage = nonBlank(body.target_language) ? body.target_language.trim() : null;
  const message = requiredText(body.message, "message");
  const result: TransformResult = { status, presetId, targetLanguage, message };
  if (status === "success") result.transformedText = requiredText(body.transformed_text, "transformed_text");
  return result;
}

/** Refuses what the backend would refuse, before anything is sent. */
export function transformBody(request: TransformRequest): Record<string, string> {
  if (!isRewritePresetId(request.presetId)) throw new Error("Invalid transform preset");
  if (!nonBlank(request.text)) throw new Error("Transcript text is required before transformation");
  if (request.presetId === "translate" && !nonBlank(request.targetLanguage)) throw new Error("Target language is required for translation");
  const body: Record<string, string> = {
    preset_id: request.presetId,
    text: request.text,
    target_language: typeof request.targetLanguage === "string" ? request.targetLanguage : "",
  };
  if (nonBlank(request.systemPrompt)) body.system_prompt = request.systemPrompt;
  if (nonBlank(request.styleProfile)) body.style_profile = request.styleProfile;
  return body;
}

export function createTransformClient(options: { backendUrl: string; fetchImpl?: FetchLike; timers?: TimerPair }): TransformClient {
  if (!nonBlank(options.backendUrl)) throw new Error(fieldText("backendUrl"));
  const fetchImpl: FetchLike = options.fetchImpl ?? ((input, init) => globalThis.fetch(input, init));
  const timers = options.timers ?? globalTimers;

  return {
    async transform(token, request) {
      const base = normalizeBackendUrl(options.backendUrl, "long");
      const body = transformBody(request);
      const headers = { ...bearerHeaders(token), "Content-Type": "application/json" };
      const controller = new AbortController();
      const timer = timers.setTimeout(() => controller.abort(), TRANSFORM_TIMEOUT_MS);
      let response: Response;
      try {
        response = await fetchImpl(`${base}/api/desktop/transform`, {
          method: "POST",
          headers,
          body: JSON.stringify(body),
          signal: controller.signal,
        });
      } catch (error) {
        if (controller.signal.aborted) throw new Error(TRANSFORM_TIMEOUT_TEXT);
        throw error;
      } finally {
        // the status is in: reading the body is not limited
        timers.clearTimeout(timer);
      }
      if (!response.ok) return httpErrors.throwForStatus(response, "Transformation");
      return readTransformResult(JSON.parse(await response.text()) as unknown);
    },
  };
}
