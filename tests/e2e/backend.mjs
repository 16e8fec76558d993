#!/usr/bin/env node
// The fake backend for the end-to-end test and the latency bench: the shared route table, plus
// the arrival time of every transcription upload (wall clock, fractional milliseconds) and its
// audio part kept whole. Same line protocol as tests/fake-backend/server.mjs, with one more
// operation: {"op":"uploads"} answers the uploads so far.
import readline from 'node:readline';
import { createFakeBackend, loadRoutes } from '../fake-backend/lib.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};

const uploads = [];
const routes = await loadRoutes();
const transcribe = routes.find((r) => r.method === 'POST' && r.path === '/api/desktop/transcribe');
const fallback = transcribe.reply;
const now = () => performance.timeOrigin + performance.now();
transcribe.reply = (request) => {
  const file = request.form?.find((p) => p.name === 'file');
  uploads.push({
    at: now(),
    contentType: file?.contentType ?? null,
    filename: file?.filename ?? null,
    size: file?.size ?? 0,
    dataBase64: file?.dataBase64 ?? null,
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
    const ok = op === 'uploads' ? { uploads } : backend.control(op, arg);
    process.stdout.write(JSON.stringify({ id, ok }) + '\n');
  } catch (e) {
    process.stdout.write(JSON.stringify({ id, err: String(e.message) }) + '\n');
  }
});
lines.on('close', async () => {
  await backend.close();
  process.exit(0);
});
