// The fake Murvo backend: one HTTP server on a loopback address with a route table, scripted
// replies and a request log. Used in-process (import createFakeBackend) or as a child process
// (server.mjs). Routes live in routes/*.mjs; each exports `routes`, a list of
// { method, path, reply } where `reply` is the default reply of the route (an object, or a
// function (request) => reply for replies that depend on the request).
//
// A reply: { status, headers, body (text), json (value), bodyBase64, delayMs (before the status
// line), stall: "headers" (never answer) | "body" (send the headers and `partialBody`, then
// nothing more), destroy: true (close the connection without an answer) }.
import http from 'node:http';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { corsHeaders, isPreflight, preflightHeaders } from './cors.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const INLINE_LIMIT = 64 * 1024;  // larger form parts are logged by size and hash only

export async function loadRoutes(dir = path.join(here, 'routes')) {
  const table = [];
  for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.mjs')).sort()) {
    const mod = await import(path.join(dir, file));
    for (const route of mod.routes ?? []) table.push(route);
  }
  return table;
}

export function routeKey(method, pathname) {
  return `${method.toUpperCase()} ${pathname}`;
}

// "/api/desktop/history/:id" matches one more path segment; the route keeps its pattern as its key
// (for scripting) and the request gets `params` with the decoded segment.
function patternOf(route) {
  if (!route.path.includes('/:')) return null;
  const names = [];
  const source = route.path.split('/').map((segment) => {
    if (!segment.startsWith(':')) return segment.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    names.push(segment.slice(1));
    return '([^/]+)';
  }).join('/');
  return { method: route.method.toUpperCase(), key: routeKey(route.method, route.path), names, re: new RegExp(`^${source}$`) };
}

export function matchRoute(patterns, method, pathname) {
  for (const p of patterns) {
    if (p.method !== method.toUpperCase()) continue;
    const m = p.re.exec(pathname);
    if (!m) continue;
    const params = {};
    p.names.forEach((name, i) => {
      try {
        params[name] = decodeURIComponent(m[i + 1]);
      } catch {
        params[name] = m[i + 1];
      }
    });
    return { key: p.key, params };
  }
  return null;
}

// multipart/form-data (RFC 7578): the parts in order with their headers.
export function parseMultipart(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType ?? '');
  if (!m) return null;
  const boundary = Buffer.from(`--${m[1] ?? m[2]}`);
  const parts = [];
  let pos = body.indexOf(boundary);
  if (pos !== 0) return null;
  for (;;) {
    pos += boundary.length;
    if (body.subarray(pos, pos + 2).toString() === '--') break;
    if (body.subarray(pos, pos + 2).toString() !== '\r\n') return null;
    pos += 2;
    const headerEnd = body.indexOf('\r\n\r\n', pos);
    if (headerEnd < 0) return null;
    const headers = body.subarray(pos, headerEnd).toString('latin1').split('\r\n').map((line) => {
      const colon = line.indexOf(':');
      return [line.slice(0, colon), line.slice(colon + 1).trim()];
    });
    const dataStart = headerEnd + 4;
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), boundary]), dataStart);
    if (next < 0) return null;
    const data = body.subarray(dataStart, next);
    const disposition = headers.find(([k]) => k.toLowerCase() === 'content-disposition')?.[1] ?? '';
    const type = headers.find(([k]) => k.toLowerCase() === 'content-type')?.[1] ?? null;
    const name = /(?:^|;)\s*name="([^"]*)"/.exec(disposition)?.[1] ?? null;
    const filename = /;\s*filename="([^"]*)"/.exec(disposition)?.[1] ?? null;
    const part = { name, filename, contentType: type, headers, size: data.length,
      sha256: crypto.createHash('sha256').update(data).digest('hex') };
    if (filename === null) part.value = data.toString('utf8');
    if (data.length <= INLINE_LIMIT) part.dataBase64 = data.toString('base64');
    parts.push(part);
    pos = next + 2;
  }
  return parts;
}

export async function createFakeBackend({ host = '127.0.0.1', port = 0, routes } = {}) {
  const table = routes ?? (await loadRoutes());
  const defaults = new Map(table.map((r) => [routeKey(r.method, r.path), r.reply]));
  const patterns = table.map(patternOf).filter(Boolean);
  const queues = new Map();  // route key -> scripted replies, first one next
  let requests = [];
  let connections = [];
  let nextConnection = 1;
  let keepBodies = true;
  // per-backend memory of stateful routes (stored settings), cleared by `reset`
  let state = {};
  // open server-sent-event streams by channel ("inbox"), fed by the `push` operation
  const streams = new Map();
  const sockets = new Set();

  const server = http.createServer();
  server.keepAliveTimeout = 120_000;
  server.headersTimeout = 130_000;
  server.requestTimeout = 0;

  server.on('connection', (socket) => {
    const record = { id: nextConnection++, remotePort: socket.remotePort, closed: false };
    connections.push(record);
    socket.connectionId = record.id;
    sockets.add(socket);
    socket.on('close', () => {
      record.closed = true;
      sockets.delete(socket);
    });
  });

  // Request bodies are read no faster than `readRate` bytes a second, all requests together, as
  // through one slow uplink (0: as fast as they come). The socket is not read meanwhile, so the
  // client's sending waits on the network as it would.
  let readRate = 0;
  let uplinkFreeAt = 0;  // when the bytes read so far have passed the uplink
  server.on('request', (req, res) => {
    const chunks = [];
    const throttled = readRate > 0 && !req.url.startsWith('/__control/');
    req.on('data', (c) => {
      chunks.push(c);
      if (!throttled) return;
      const now = performance.now();
      uplinkFreeAt = Math.max(uplinkFreeAt, now) + (c.length / readRate) * 1000;
      req.pause();
      setTimeout(() => req.resume(), uplinkFreeAt - now);
    });
    req.on('end', () => {
      const wait = throttled ? uplinkFreeAt - performance.now() : 0;
      if (wait > 0) setTimeout(() => handle(req, res, Buffer.concat(chunks)), wait);
      else handle(req, res, Buffer.concat(chunks));
    });
  });

  function control(op, arg = {}) {
    switch (op) {
      case 'script': {
        const key = arg.route ?? routeKey('POST', '/api/desktop/transcribe');
        const list = queues.get(key) ?? [];
        list.push(...(arg.replies ?? [arg.reply]));
        queues.set(key, list);
        return { queued: list.length };
      }
      case 'default':
        defaults.set(arg.route, arg.reply);
        return {};
      case 'log':
        return { requests, connections, openStreams: Object.fromEntries([...streams].map(([k, v]) => [k, v.size])) };
      case 'push': {
        // one server-sent event to every open stream of the channel
        const open = streams.get(arg.channel ?? 'inbox') ?? new Set();
        const data = typeof arg.data === 'string' ? arg.data : JSON.stringify(arg.data);
        const frame = `event: ${arg.event ?? arg.channel ?? 'inbox'}\n${data.split('\n').map((l) => `data: ${l}`).join('\n')}\n\n`;
        for (const res of open) res.write(frame);
        return { delivered: open.size };
      }
      case 'drop': {
        // the backend goes away mid-stream: every open stream of the channel is cut
        const open = streams.get(arg.channel ?? 'inbox') ?? new Set();
        const dropped = open.size;
        for (const res of open) res.socket?.destroy();
        open.clear();
        return { dropped };
      }
      case 'reset':
        requests = [];
        connections = connections.filter((c) => !c.closed).map((c) => ({ ...c }));
        queues.clear();
        state = {};
        if (arg.dropConnections) for (const s of sockets) s.destroy();
        return {};
      case 'keepBodies':
        keepBodies = Boolean(arg.value);
        return {};
      case 'readRate':
        readRate = Math.max(0, Number(arg.bytesPerSecond) || 0);
        return {};
      default:
        throw new Error(`unknown control operation ${op}`);
    }
  }

  async function handle(req, res, body) {
    const url = new URL(req.url, `http://${req.headers.host ?? host}`);
    if (url.pathname.startsWith('/__control/')) {
      try {
        const arg = body.length ? JSON.parse(body.toString('utf8')) : {};
        const answer = control(url.pathname.slice('/__control/'.length), arg);
        res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(answer));
      } catch (e) {
        res.writeHead(400, { 'content-type': 'application/json' }).end(JSON.stringify({ error: String(e.message) }));
      }
      return;
    }
    if (isPreflight(req)) {
      res.writeHead(204, preflightHeaders(req)).end();
      return;
    }
    let key = routeKey(req.method, url.pathname);
    let params;
    if (!defaults.has(key) && !queues.get(key)?.length) {
      const found = matchRoute(patterns, req.method, url.pathname);
      if (found) ({ key, params } = found);
    }
    const entry = {
      method: req.method, path: url.pathname, url: maskSecrets(req.url), query: maskSecrets(url.search), httpVersion: req.httpVersion,
      headers: pairs(req.rawHeaders), connection: req.socket.connectionId, bodySize: body.length,
      bodySha256: crypto.createHash('sha256').update(body).digest('hex'),
    };
    const type = req.headers['content-type'] ?? '';
    if (params) entry.params = params;
    if (type.startsWith('multipart/form-data')) entry.form = parseMultipart(body, type);
    else if (keepBodies && body.length <= INLINE_LIMIT) entry.body = body.toString('utf8');
    if (!keepBodies && entry.form) for (const p of entry.form) delete p.dataBase64;
    requests.push(entry);

    const queued = queues.get(key);
    let reply = queued?.length ? queued.shift() : defaults.get(key);
    if (typeof reply === 'function') reply = reply(entry, { state });
    if (reply === undefined) reply = { status: 404, json: { detail: 'not_found' } };
    entry.reply = { status: reply.status ?? 200, stall: reply.stall ?? null };
    await play(res, reply, corsHeaders(req.headers.origin));
  }

  async function play(res, reply, cors = {}) {
    if (reply.delayMs) await new Promise((r) => setTimeout(r, reply.delayMs));
    if (reply.destroy) return res.socket?.destroy();
    if (reply.stream) {
      // a streamed body that stays open until the client leaves or `drop` cuts it
      res.writeHead(reply.status ?? 200, { ...cors, 'content-type': 'text/event-stream', 'cache-control': 'no-store', ...(reply.headers ?? {}) });
      res.write(': open\n\n');
      const open = streams.get(reply.stream) ?? new Set();
      streams.set(reply.stream, open);
      open.add(res);
      res.on('close', () => open.delete(res));
      return;
    }
    if (reply.stall === 'headers') return;  // the connection stays open and silent
    let payload = Buffer.alloc(0);
    const headers = { ...cors, ...(reply.headers ?? {}) };
    if (reply.json !== undefined) {
      payload = Buffer.from(JSON.stringify(reply.json));
      headers['content-type'] ??= 'application/json';
    } else if (reply.bodyBase64 !== undefined) {
      payload = Buffer.from(reply.bodyBase64, 'base64');
    } else if (reply.body !== undefined) {
      payload = Buffer.from(reply.body, 'utf8');
    }
    if (reply.stall === 'body') {
      const partial = Buffer.from(reply.partialBody ?? '{"text":', 'utf8');
      headers['content-length'] = String(Math.max(payload.length, partial.length + 100));
      res.writeHead(reply.status ?? 200, headers);
      res.write(partial);
      return;  // never finished
    }
    headers['content-length'] = String(payload.length);
    res.writeHead(reply.status ?? 200, headers);
    res.end(payload);
  }

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });

  return {
    host,
    port: server.address().port,
    url: `http://${host}:${server.address().port}`,
    control,
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(() => resolve());
    }),
  };
}

// Query values that are secrets (the inbox stream's session token) never reach the log.
export function maskSecrets(text) {
  return typeof text === 'string' ? text.replace(/([?&]token=)[^&#]*/gi, '$1***') : text;
}

function pairs(raw) {
  const out = [];
  for (let i = 0; i < raw.length; i += 2) out.push([raw[i], raw[i + 1]]);
  return out;
}
