// The fifteen rewrite presets, in the order the picker and the settings lists show them. One table
// for the selected-text rewrite, compose, streamed translation and the app map's suggestions.

export const REWRITE_PRESET_IDS = [
  "clean",
  "shorter",
  "professional",
  "casual",
  "translate",
  "polish",
  "email",
  "reply",
  "slack_dm",
  "summarize",
  "bullets",
  "tweet",
  "llm_prompt",
  "image_prompt",
  "commit_pr",
] as const;

export type RewritePresetId = (typeof REWRITE_PRESET_IDS)[number];
export type RewritePresetCategory = "tone" | "format" | "translate" | "communication" | "prompt";

export interface RewritePreset {
  id: RewritePresetId;
  label: string;
  description: string;
  category: RewritePresetCategory;
}

export const rewritePresets: readonly RewritePreset[] = [
  { id: "clean", label: "Clean", description: "Fix grammar, punctuation, and filler words", category: "tone" },
  { id: "shorter", label: "Shorter", description: "Condense while keeping the meaning", category: "format" },
  { id: "professional", label: "Professional", description: "Rewrite in a formal, professional tone", category: "tone" },
  { id: "casual", label: "Casual", description: "Rewrite in a relaxed, conversational tone", category: "tone" },
  { id: "translate", label: "Translate", description: "Translate to the target language", category: "translate" },
  { id: "polish", label: "Polish", description: "Grammar + filler removal, preserve voice", category: "tone" },
  { id: "email", label: "Email", description: "Full email: subject, greeting, body, sign-off", category: "communication" },
  { id: "reply", label: "Reply", description: "Short, tone-matched response", category: "communication" },
  { id: "slack_dm", label: "Slack / DM", description: "Casual, brief chat message", category: "communication" },
  { id: "summarize", label: "Summarize", description: "3-5 bullets capturing the key points", category: "format" },
  { id: "bullets", label: "Bullet list", description: "Convert to a clean bullet list", category: "format" },
  { id: "tweet", label: "Tweet", description: "Punchy, ≤280 characters", category: "communication" },
  { id: "llm_prompt", label: "LLM prompt", description: "Restructure as a clear AI prompt", category: "prompt" },
  { id: "image_prompt", label: "Image prompt", description: "Midjourney-flavoured image generation prompt", category: "prompt" },
  { id: "commit_pr", label: "Commit / PR", description: "Conventional commit + PR description", category: "communication" },
];

const byId = new Map<string, RewritePreset>(rewritePresets.map((preset) => [preset.id, preset]));

export function isRewritePresetId(value: unknown): value is RewritePresetId {
  return typeof value === "string" && byId.has(value);
}

export function rewritePreset(id: string): RewritePreset | undefined {
  return byId.get(id);
}

export function presetLabel(id: string): string {
  return byId.get(id)?.label ?? "Unknown rewrite";
}
