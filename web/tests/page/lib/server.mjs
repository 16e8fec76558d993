// Serves built pages on 127.0.0.1 the way the shell's asset scheme does: the same fallbacks, and
// .html responses with the Content-Security-Policy header carrying the scripts' hashes.
import { createServer } from "node:http";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { extname, join, relative } from "node:path";
import { pagePolicy, scriptHash } from "./policy.mjs";

const mediaTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
  ".wav": "audio/wav",
};

/** Reads a built root into an asset table keyed like the shell's ("/index.html", "/assets/…"). */
export function loadAssets(root) {
  const assets = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else assets.set("/" + relative(root, p).split("\\").join("/"), readFileSync(p));
    }
  };
  walk(root);
  if (!assets.has("/index.html")) throw new Error(`${root} has no index.html`);
  const hashes = [...assets.keys()]
    .filter((k) => k.endsWith(".js"))
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))
    .map((k) => scriptHash(assets.get(k)));
  return { assets, policy: pagePolicy(hashes) };
}

function lookup(assets, rawPath) {
  let path = rawPath.replace(/\/+$/, "");
  try {
    path = decodeURIComponent(path);
  } catch {
    // an undecodable path falls through to the index page
  }
  if (path === "" || path === "/") path = "/index.html";
  for (const key of [path, `${path}.html`, `${path}/index.html`, "/index.html"]) {
    if (assets.has(key)) return key;
  }
  return null;
}

/**
 * mounts: [{ prefix: "/", root }, { prefix: "/fixture/", root }] — the longest prefix wins.
 * Returns { url, requests, close }.
 */
export async function startPageServer(mounts) {
  const tables = mounts
    .map((m) => ({ prefix: m.prefix, ...loadAssets(m.root) }))
    .sort((a, b) => b.prefix.length - a.prefix.length);
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    requests.push(url.pathname);
    const mount = tables.find((t) => url.pathname.startsWith(t.prefix) || url.pathname === t.prefix.replace(/\/$/, ""));
    const inner = "/" + url.pathname.slice(mount.prefix.length);
    const key = lookup(mount.assets, inner);
    if (key === null || req.method !== "GET") {
      res.writeHead(404).end();
      return;
    }
    const headers = { "content-type": mediaTypes[extname(key)] ?? "application/octet-stream", "cache-control": "no-store" };
    if (key.endsWith(".html")) headers["content-security-policy"] = mount.policy;
    res.writeHead(200, headers).end(mount.assets.get(key));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    policyFor: (prefix) => tables.find((t) => t.prefix === prefix)?.policy,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}
