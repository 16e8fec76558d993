#!/usr/bin/env node
// The fake backend for the end-to-end test and the latency bench: the shared route table, plus
// the arrival time of every transcription upload (wall clock, fractional milliseconds) and its
// audio part kept whole. Same line protocol as tests/fake-backend/server.mjs, with one more
// operation: {"op":"uploads"} answers the uploads so far (without their audio with "withoutData"; from
// the index "from" on, so a long run does not fetch every earlier upload again). A new default reply of the upload route
// is kept here, so uploads are still recorded.
import http from 'node:http';
import readline from 'node:readline';
import { createFakeBackend, loadRoutes } from '../fake-backend/lib.mjs';

// The shared log keeps only size and hash of large parts; keep the upload's raw body here (this
// listener is attached before the backend's own, so the body is complete when the route answers).
let lastUploadBody = null;
const createServer = http.createServer;
http.createServer = (...a) => {
  const server = createServer(...a);
  server.on('request', (req) => {
    if (!req.url.startsWith('/api/desktop/transcribe')) return;
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => (lastUploadBody = { body: Buffer.concat(chunks), type: req.headers['content-type'] ?? '' }));
  });
  return server;
};

function filePartBytes(upload) {
  if (!upload) return null;
  const boundary = /boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(upload.type);
  if (!boundary) return null;
  const delimiter = Buffer.from(`\r\n--${boundary[1] ?? boundary[2]}`);
  const header = upload.body.indexOf('name="file"');
  if (header < 0) return null;
  const start = upload.body.indexOf('\r\n\r\n', header) + 4;
  const end = upload.body.indexOf(delimiter, start);
  return end < 0 ? null : upload.body.subarray(start, end);
}

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};

const uploads = [];
const routes = await loadRoutes();
const transcribe = routes.find((r) => r.method === 'POST' && r.path === '/api/desktop/transcribe');
let fallback = transcribe.reply;
const now = () => performance.timeOrigin + performance.now();
transcribe.reply = (request) => {
  const file = request.form?.find((p) => p.name === 'file');
  uploads.push({
    at: now(),
    contentType: file?.contentType ?? null,
    filename: file?.filename ?? null,
    size: file?.size ?? 0,
    dataBase64: filePartBytes(lastUploadBody)?.toString('base64') ?? null,
    fields: Object.fromEntries((request.form ?? []).filter((p) => p.filename === null).map((p) => [p.name, p.value])),
  });
  return typeof fallback === 'function' ? fallback(request) : fallback;
};

const backend = await createFakeBackend({ host: '127.0.0.1', port: Number(option('--port', '0')), routes });
process.stdout.write(JSON.stringify({ port: backend.port, host: backend.host }) + '\n');

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  if (!line.trim()) return;
  let id = null;
  try {
    const { id: given, op, ...arg } = JSON.parse(line);
    id = given ?? null;
    let ok;
    if (op === 'uploads') {
      const since = uploads.slice(Number(arg.from ?? 0));
      ok = { uploads: arg.withoutData ? since.map(({ dataBase64, ...rest }) => rest) : since };
    }
    else if (op === 'default' && arg.route === 'POST /api/desktop/transcribe') ok = ((fallback = arg.reply), {});
    else ok = backend.control(op, arg);
    if (op === 'reset') uploads.length = 0;
    process.stdout.write(JSON.stringify({ id, ok }) + '\n');
  } catch (e) {
    process.stdout.write(JSON.stringify({ id, err: String(e.message) }) + '\n');
  }
});
lines.on('close', async () => {
  await backend.close();
  process.exit(0);
});
