#!/usr/bin/env node
// Runs the fake backend as a process: prints {"port":N,"host":H} on its first line, then takes
// control operations as JSON lines on standard input ({"id":1,"op":"script","route":"POST
// /api/desktop/transcribe","replies":[...]}) and answers each on standard output
// ({"id":1,"ok":{...}} or {"id":1,"err":"..."}). The same operations are served over HTTP as
// POST /__control/<op>. Ends when standard input closes.
// Options: --host 127.0.0.1 (loopback addresses only), --port 0.
import readline from 'node:readline';
import { createFakeBackend } from './lib.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const host = option('--host', '127.0.0.1');
if (!/^127\.\d+\.\d+\.\d+$/.test(host) && host !== 'localhost') {
  process.stderr.write(`fake-backend: refusing non-loopback host ${host}\n`);
  process.exit(2);
}
const backend = await createFakeBackend({ host, port: Number(option('--port', '0')) });
process.stdout.write(JSON.stringify({ port: backend.port, host: backend.host }) + '\n');

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  if (!line.trim()) return;
  let id = null;
  try {
    const msg = JSON.parse(line);
    id = msg.id ?? null;
    const { op, ...arg } = msg;
    delete arg.id;
    process.stdout.write(JSON.stringify({ id, ok: backend.control(op, arg) }) + '\n');
  } catch (e) {
    process.stdout.write(JSON.stringify({ id, err: String(e.message) }) + '\n');
  }
});
lines.on('close', async () => {
  await backend.close();
  process.exit(0);
});
