import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { createFakeBackend } from './lib.mjs';
import { FAKE_SYNCED_SETTINGS } from './routes/settings.mjs';

async function call(backend, method, path, { token = 'tok', body } = {}) {
  const headers = token ? { authorization: `Bearer ${token}` } : {};
  if (body !== undefined) headers['content-type'] = 'application/json';
  const res = await fetch(`${backend.url}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: res.status, json: await res.json() };
}

// Opens the stream and collects what arrives until the server ends it.
function openStream(backend, token) {
  return new Promise((resolve, reject) => {
    const req = http.get(`${backend.url}/api/desktop/inbox/stream?token=${encodeURIComponent(token)}`, (res) => {
      const stream = { status: res.statusCode, type: res.headers['content-type'], text: '', ended: new Promise((r) => res.on('close', r)) };
      res.on('data', (c) => (stream.text += c));
      res.on('error', () => {});
      resolve(stream);
    });
    req.on('error', reject);
  });
}

// polls every 10 ms; the limit only ends a hang
async function until(predicate, limitMs = 30_000) {
  const end = Date.now() + limitMs;
  while (!predicate() && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
  assert.ok(predicate());
}

test('settings: none stored at first, a PUT of the six keys is kept and echoed', async () => {
  const backend = await createFakeBackend();
  try {
    assert.equal((await call(backend, 'GET', '/api/desktop/settings')).status, 404);
    assert.equal((await call(backend, 'PUT', '/api/desktop/settings', { body: FAKE_SYNCED_SETTINGS })).status, 200);
    assert.equal((await call(backend, 'GET', '/api/desktop/settings')).json.settings.mode, 'clean_writing');
    const next = { mode: 'exact_dictation', input_language: 'ru', output_language: 'fr', paste_behavior: 'direct', auto_copy: true, hotkey: 'Alt+Space' };
    assert.deepEqual((await call(backend, 'PUT', '/api/desktop/settings', { body: next })).json, { settings: next });
    assert.deepEqual((await call(backend, 'GET', '/api/desktop/settings')).json, { settings: next });
    assert.equal((await call(backend, 'PUT', '/api/desktop/settings', { body: { mode: 'x' } })).status, 422);
    assert.equal((await call(backend, 'GET', '/api/desktop/settings', { token: null })).status, 401);
    backend.control('reset');
    assert.equal((await call(backend, 'GET', '/api/desktop/settings')).status, 404);
  } finally {
    await backend.close();
  }
});

test('telegram: code, status, unlink; no token, 401', async () => {
  const backend = await createFakeBackend();
  try {
    assert.equal((await call(backend, 'POST', '/api/telegram/link/code')).json.code, 'FAKE-LINK-1');
    assert.deepEqual((await call(backend, 'GET', '/api/telegram/link/status')).json, { linked: false });
    assert.deepEqual((await call(backend, 'DELETE', '/api/telegram/link')).json, { was_linked: true });
    assert.equal((await call(backend, 'GET', '/api/telegram/link/status', { token: null })).status, 401);
  } finally {
    await backend.close();
  }
});

test('inbox stream: stays open, carries pushes, can be dropped or refused; the log masks the token', async () => {
  const backend = await createFakeBackend();
  try {
    const stream = await openStream(backend, 'secret tok');
    assert.equal(stream.status, 200);
    assert.equal(stream.type, 'text/event-stream');
    await until(() => backend.control('log').openStreams.inbox === 1);
    const data = { type: 'inbox.push', text: 'hello\nthere', metadata: { source_device: 'Pixel', lang: 'en', received_at: '2026-01-01T00:00:00Z' } };
    assert.deepEqual(backend.control('push', { data }), { delivered: 1 });
    await until(() => stream.text.includes('event: inbox'));
    assert.match(stream.text, /event: inbox\ndata: \{"type":"inbox.push","text":"hello\\nthere"/);
    assert.deepEqual(backend.control('drop'), { dropped: 1 });
    await stream.ended;

    backend.control('script', { route: 'GET /api/desktop/inbox/stream', reply: { status: 401, json: { detail: 'invalid_session' } } });
    assert.equal((await openStream(backend, 'secret tok')).status, 401);

    const { requests } = backend.control('log');
    const logged = JSON.stringify(requests);
    assert.ok(!logged.includes('secret'), 'the token never reaches the log');
    assert.equal(requests[0].query, '?token=***');
  } finally {
    await backend.close();
  }
});
