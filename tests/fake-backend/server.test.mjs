import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import readline from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createFakeBackend, parseMultipart } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function request(port, { method = 'POST', path: p = '/api/desktop/transcribe', headers = {}, body = '' } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

function form(boundary, parts) {
  let out = '';
  for (const p of parts) {
    out += `--${boundary}\r\nContent-Disposition: form-data; name="${p.name}"`;
    if (p.filename) out += `; filename="${p.filename}"\r\nContent-Type: ${p.type}`;
    out += `\r\n\r\n${p.value}\r\n`;
  }
  return out + `--${boundary}--\r\n`;
}

test('plays scripted replies in order, then the route default', async () => {
  const backend = await createFakeBackend();
  try {
    backend.control('script', { replies: [{ status: 429, json: { detail: 'quota_exceeded' } }, { status: 500, body: '<html>' }] });
    const a = await request(backend.port);
    const b = await request(backend.port);
    const c = await request(backend.port);
    assert.deepEqual([a.status, a.body], [429, '{"detail":"quota_exceeded"}']);
    assert.deepEqual([b.status, b.body], [500, '<html>']);
    assert.equal(c.status, 200);
    assert.equal(JSON.parse(c.body).text, 'fake transcript');
    const unknown = await request(backend.port, { method: 'GET', path: '/nowhere' });
    assert.equal(unknown.status, 404);
  } finally {
    await backend.close();
  }
});

test('logs headers in order and the form parts in order', async () => {
  const backend = await createFakeBackend();
  try {
    const boundary = 'b0undary';
    const body = form(boundary, [
      { name: 'mode', value: 'dictation' },
      { name: 'file', filename: 'microphone.webm', type: 'audio/webm', value: 'RIFF\r\n--b0und' },
      { name: 'store_history', value: 'true' },
    ]);
    await request(backend.port, {
      headers: { Authorization: 'Bearer t', 'Content-Type': `multipart/form-data; boundary=${boundary}` }, body,
    });
    const { requests, connections } = backend.control('log');
    assert.equal(requests.length, 1);
    const [r] = requests;
    assert.equal(r.path, '/api/desktop/transcribe');
    assert.deepEqual(r.headers.find(([k]) => k === 'Authorization'), ['Authorization', 'Bearer t']);
    assert.deepEqual(r.form.map((p) => [p.name, p.filename, p.contentType]),
      [['mode', null, null], ['file', 'microphone.webm', 'audio/webm'], ['store_history', null, null]]);
    assert.equal(Buffer.from(r.form[1].dataBase64, 'base64').toString(), 'RIFF\r\n--b0und');
    assert.equal(r.form[0].value, 'dictation');
    assert.equal(connections.length, 1);
    assert.equal(r.connection, connections[0].id);
  } finally {
    await backend.close();
  }
});

test('refuses a form whose closing boundary is missing', () => {
  const body = Buffer.from('--x\r\nContent-Disposition: form-data; name="a"\r\n\r\nvalue');
  assert.equal(parseMultipart(body, 'multipart/form-data; boundary=x'), null);
});

test('a stall inside the body sends the headers and part of the body only', async () => {
  const backend = await createFakeBackend();
  try {
    backend.control('script', { reply: { status: 200, stall: 'body', partialBody: '{"te' } });
    const got = await new Promise((resolve) => {
      const req = http.request({ host: '127.0.0.1', port: backend.port, method: 'POST', path: '/api/desktop/transcribe' },
        (res) => res.once('data', (c) => { resolve({ status: res.statusCode, first: c.toString() }); req.destroy(); }));
      req.end();
    });
    assert.deepEqual(got, { status: 200, first: '{"te' });
  } finally {
    await backend.close();
  }
});

test('reads request bodies no faster than the read rate, all requests together', async () => {
  const backend = await createFakeBackend();
  try {
    backend.control('readRate', { bytesPerSecond: 100_000 });
    const body = 'x'.repeat(30_000);
    const started = performance.now();
    const replies = await Promise.all([request(backend.port, { body }), request(backend.port, { body })]);
    const elapsed = performance.now() - started;
    assert.deepEqual(replies.map((r) => r.status), [200, 200]);
    assert.deepEqual(backend.control('log').requests.map((r) => r.bodySize), [30_000, 30_000]);
    // 60 kB through 100 kB/s: the second body cannot have been read before 0.6 s
    assert.ok(elapsed >= 590, `both answered after ${elapsed} ms`);
    backend.control('readRate', { bytesPerSecond: 0 });
    assert.equal((await request(backend.port, { body })).status, 200);
  } finally {
    await backend.close();
  }
});

test('as a process: prints its port, takes control lines on stdin and over HTTP', async () => {
  const child = spawn(process.execPath, [path.join(here, 'server.mjs')], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const next = () => new Promise((resolve) => lines.once('line', (l) => resolve(JSON.parse(l))));
  try {
    const { port, host } = await next();
    assert.equal(host, '127.0.0.1');
    child.stdin.write(JSON.stringify({ id: 7, op: 'script', replies: [{ status: 418, body: 'teapot' }] }) + '\n');
    assert.deepEqual(await next(), { id: 7, ok: { queued: 1 } });
    assert.equal((await request(port)).status, 418);
    const log = await request(port, { path: '/__control/log', body: '{}' });
    assert.equal(JSON.parse(log.body).requests.length, 1);
    child.stdin.write('{"id":8,"op":"bogus"}\n');
    assert.match((await next()).err, /unknown control operation/);
  } finally {
    child.stdin.end();
    await new Promise((resolve) => child.once('exit', resolve));
  }
});
