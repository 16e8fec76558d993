// The page's real security policy and window grants, computed the way the build computes them.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { buildGrants, buildPolicy } from "../../../../context/generate.mjs";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, "..", "..", "..", "..");
export const shellConf = JSON.parse(readFileSync(join(repoRoot, "context", "murvo.conf.json"), "utf8"));

/** The default backend URL the build used (CMake's MURVO_DEFAULT_BACKEND_URL). */
export const defaultBackendUrl = process.env.MURVO_DEFAULT_BACKEND_URL || "https://api.murvo.app";

export function scriptHash(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

/** The policy an .html response carries: the configured one with the script hashes after 'self'. */
export function pagePolicy(scriptHashes, backendUrl = defaultBackendUrl) {
  const policy = buildPolicy(shellConf, backendUrl);
  const marker = "script-src 'self'";
  const at = policy.indexOf(marker);
  if (at === -1 || scriptHashes.length === 0) return policy;
  const end = at + marker.length;
  return policy.slice(0, end) + scriptHashes.map((h) => ` ${h}`).join("") + policy.slice(end);
}

export const windowGrants = buildGrants(shellConf);
