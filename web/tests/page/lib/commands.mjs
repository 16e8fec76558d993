// The application's command table, read from the dispatcher's source so the fake bridge rejects
// unknown names and ill-typed arguments with the texts the native side uses.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { repoRoot } from "./policy.mjs";

function parseTable(source) {
  const specs = new Map();
  for (const m of source.matchAll(/constexpr std::array (k\w+)\{\s*((?:A\{"\w+", K::\w+\},?\s*)+)\}/g)) {
    specs.set(
      m[1],
      [...m[2].matchAll(/A\{"(\w+)", K::(\w+)\}/g)].map((a) => ({ key: a[1], kind: a[2] })),
    );
  }
  const commands = new Map();
  for (const m of source.matchAll(/\{"([a-z_]+)", [SX], (k\w+)[,}]/g)) {
    commands.set(m[1], m[2] === "kNone" ? [] : (specs.get(m[2]) ?? null));
  }
  return commands;
}

export const appCommands = parseTable(readFileSync(join(repoRoot, "src", "app", "dispatcher.cpp"), "utf8"));
if (appCommands.size === 0 || [...appCommands.values()].includes(null))
  throw new Error("page harness: could not read the command table from src/app/dispatcher.cpp");

function typePhrase(v) {
  if (v === null) return "null";
  if (typeof v === "boolean") return `boolean \`${v}\``;
  if (typeof v === "string") return `string ${JSON.stringify(v)}`;
  if (typeof v === "number") return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (Array.isArray(v)) return "sequence";
  if (typeof v === "object") return "map";
  return "value";
}

/** null when the call would reach the command body, else the native rejection text. */
export function argumentError(command, args) {
  const spec = appCommands.get(command);
  if (!spec) return `command ${command} not found`;
  for (const { key, kind } of spec) {
    const prefix = `invalid args \`${key}\` for command \`${command}\`: `;
    const present = args !== null && typeof args === "object" && !Array.isArray(args) && Object.hasOwn(args, key);
    const value = present ? args[key] : undefined;
    if (kind === "optional_string") {
      if (!present || value === null || typeof value === "string") continue;
      return `${prefix}invalid type: ${typePhrase(value)}, expected a string`;
    }
    if (!present) return `${prefix}command ${command} missing required key ${key}`;
    if (kind === "string" && typeof value !== "string") return `${prefix}invalid type: ${typePhrase(value)}, expected a string`;
    if (kind === "boolean" && typeof value !== "boolean") return `${prefix}invalid type: ${typePhrase(value)}, expected a boolean`;
  }
  return null;
}
