// Turns the shell configuration and web/dist into the compiled application context:
// a C++ source with the context JSON and the asset table, and assets.bin (Brotli streams).
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { drawMark } from "./icon.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, "")] = argv[i + 1] ?? "";
  return out;
}

function listFiles(root) {
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else files.push(p);
    }
  };
  walk(root);
  return files;
}

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

export function hostOf(url) {
  try {
    return new URL(url).host;
  } catch {
    throw new Error(`default backend URL is not a URL: ${url}`);
  }
}

// the analytics SDK's own ingest endpoint, used when the build names none
export const defaultAnalyticsHost = "https://us.i.posthog.com";

/** The telemetry endpoints the page may reach: none unless the build configures their keys. */
export function telemetryOrigins({ crashReportDsn = "", analyticsProjectKey = "", analyticsHost = "" } = {}) {
  const origins = [];
  const originOf = (url, what) => {
    let parsed;
    try {
      parsed = new URL(url);
    } catch {
      throw new Error(`${what} is not a URL`);
    }
    if (parsed.protocol !== "https:") throw new Error(`${what} must use https`);
    return parsed.origin;
  };
  if (crashReportDsn.trim() !== "") origins.push(originOf(crashReportDsn.trim(), "the crash-report DSN"));
  if (analyticsProjectKey.trim() !== "") origins.push(originOf(analyticsHost.trim() || defaultAnalyticsHost, "the analytics host"));
  return origins;
}

export function buildPolicy(conf, backendUrl, telemetry = {}) {
  const backendHost = hostOf(backendUrl);
  const directives = [
    ["default-src", ["'self'"]],
    ["script-src", ["'self'"]],
    ["style-src", ["'self'", "'unsafe-inline'"]],
    ["img-src", ["'self'", "data:", "asset:", `https://${conf.assetProtocolHost}`]],
    ["font-src", ["'self'", "data:"]],
    [
      "connect-src",
      [
        "'self'",
        "ipc:",
        `http://${conf.ipcProtocolHost}`,
        `https://${backendHost}`,
        "http://127.0.0.1:*",
        "ws://127.0.0.1:*",
        ...telemetryOrigins(telemetry),
      ],
    ],
    ["media-src", ["'self'", "blob:"]],
    ["object-src", ["'none'"]],
    ["base-uri", ["'self'"]],
    ["frame-ancestors", ["'none'"]],
  ];
  return directives.map(([name, sources]) => `${name} ${sources.join(" ")}`).join("; ");
}

export function buildGrants(conf) {
  const defaults = [];
  for (const [group, names] of Object.entries(conf.defaultPermissions))
    for (const name of names) defaults.push(`plugin:${group}|${name}`);
  const grants = {};
  for (const label of conf.windows) grants[label] = [...defaults];
  grants.main.push(...conf.mainExtraGrants);
  return grants;
}

export function scriptHash(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

export function generate({ dist, out, backendUrl, updaterEndpoint, updaterPubkey, telemetry = {} }) {
  const conf = JSON.parse(readFileSync(join(here, "murvo.conf.json"), "utf8"));
  const files = listFiles(dist)
    .map((p) => ({ path: p, key: "/" + relative(dist, p).split("\\").join("/") }))
    .sort((a, b) => byteOrder(a.key, b.key));
  if (!files.some((f) => f.key === "/index.html")) throw new Error(`${dist} has no index.html`);

  const chunks = [];
  const table = [];
  const hashes = [];
  let offset = 0;
  for (const f of files) {
    const raw = readFileSync(f.path);
    if (f.key.endsWith(".js")) hashes.push(scriptHash(raw));
    const compressed = brotliCompressSync(raw, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 9, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length },
    });
    table.push({ key: f.key, offset, size: compressed.length });
    chunks.push(compressed);
    offset += compressed.length;
  }

  const context = {
    productName: conf.productName,
    version: conf.version,
    identifier: conf.identifier,
    description: conf.description,
    packageName: conf.packageName,
    defaultBackendUrl: backendUrl,
    window: conf.window,
    csp: buildPolicy(conf, backendUrl, telemetry),
    scriptHashes: hashes,
    grants: buildGrants(conf),
    updater: { endpoints: updaterEndpoint ? [updaterEndpoint] : [], pubkey: updaterPubkey ?? "" },
    iconRgba: Buffer.from(drawMark("window")).toString("base64"),
  };

  mkdirSync(out, { recursive: true });
  const blobPath = resolve(out, "assets.bin");
  writeFileSync(blobPath, Buffer.concat(chunks));
  const json = JSON.stringify(context);
  const cxxString = (s) => JSON.stringify(s); // JSON string literal is a valid C++ literal for ASCII keys
  const src = [
    "// Generated by context/generate.mjs; do not edit.",
    '#include "context/generated.h"',
    "",
    'asm(".section .rodata\\n.balign 16\\n.global murvo_assets_blob\\nmurvo_assets_blob:\\n.incbin \\"' +
      blobPath.replace(/\\/g, "/") +
      '\\"\\n.byte 0\\n.previous");',
    'extern "C" const unsigned char murvo_assets_blob[];',
    "",
    "namespace murvo::generated {",
    `const char* const kContextJson = R"MURVOCTX(${json})MURVOCTX";`,
    "const AssetRecord kAssets[] = {",
    ...table.map((t) => `    {${cxxString(t.key)}, ${t.offset}u, ${t.size}u},`),
    "};",
    `const std::size_t kAssetCount = ${table.length};`,
    "const unsigned char* blob() { return murvo_assets_blob; }",
    "}  // namespace murvo::generated",
    "",
  ].join("\n");
  writeFileSync(join(out, "context_data.cpp"), src);
  return context;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const a = parseArgs(process.argv.slice(2));
  generate({
    dist: a.dist,
    out: a.out,
    backendUrl: a["backend-url"],
    updaterEndpoint: a["updater-endpoint"],
    updaterPubkey: a["updater-pubkey"],
    telemetry: {
      crashReportDsn: a["crash-report-dsn"] ?? "",
      analyticsProjectKey: a["analytics-project-key"] ?? "",
      analyticsHost: a["analytics-host"] ?? "",
    },
  });
}
