import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { createFakeBackend } from './lib.mjs';
import { PENDING_TOKEN } from './routes/account.mjs';

function request(port, { method = 'GET', path, headers = {}, body = '' }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString();
        resolve({ status: res.statusCode, headers: res.headers, text, json: text ? JSON.parse(text) : null });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

const auth = { authorization: 'Bearer tok' };

test('account routes answer a signed-in token and refuse a missing one', async () => {
  const backend = await createFakeBackend();
  try {
    const cases = [
      ['GET', '/ready', {}, 200, (j) => j.ok === true && j.cors.restricted_origins === true],
      ['GET', '/api/auth/session', auth, 200, (j) => j.user.email === 'ann@example.com' && j.session.id === 'session-1'],
      ['GET', '/api/auth/session', {}, 401, (j) => j.detail === 'invalid_session'],
      ['GET', '/api/auth/devices', auth, 200, (j) => j.devices.length === 1 && j.devices[0].current === true],
      ['POST', '/api/auth/session/revoke', auth, 200, (j) => j.revoked === true],
      ['POST', '/api/auth/session/revoke', {}, 401, () => true],
      ['GET', '/api/me', auth, 200, (j) => j.quota_seconds === 1800 && j.used_seconds_today === 300],
      ['GET', '/api/me', {}, 401, () => true],
    ];
    for (const [method, path, headers, status, check] of cases) {
      const res = await request(backend.port, { method, path, headers });
      assert.equal(res.status, status, `${method} ${path}`);
      assert.ok(check(res.json), `${method} ${path} body`);
    }
  } finally {
    await backend.close();
  }
});

test('registration asks for the e-mail confirmation and logs the body', async () => {
  const backend = await createFakeBackend();
  try {
    const body = JSON.stringify({ email: 'ann@example.com', device_name: 'Murvo desktop', platform: 'linux' });
    const res = await request(backend.port, { method: 'POST', path: '/api/auth/devices/register', headers: { 'content-type': 'application/json' }, body });
    assert.deepEqual(res.json, { status: 'verification_required', email: 'ann@example.com', session_token: PENDING_TOKEN });
    const bad = await request(backend.port, { method: 'POST', path: '/api/auth/devices/register', body: '{"email":"nope"}' });
    assert.equal(bad.status, 422);
    const { requests } = backend.control('log');
    assert.equal(JSON.parse(requests[0].body).device_name, 'Murvo desktop');
  } finally {
    await backend.close();
  }
});

test('CORS: allowed page origins get the headers and their preflights, others get none', async () => {
  const backend = await createFakeBackend();
  try {
    const preflight = (origin) =>
      request(backend.port, {
        method: 'OPTIONS',
        path: '/api/auth/session',
        headers: { origin, 'access-control-request-method': 'GET', 'access-control-request-headers': 'authorization' },
      });
    for (const origin of ['http://127.0.0.1:5173', 'http://localhost:4000', 'murvo://localhost']) {
      const pre = await preflight(origin);
      assert.equal(pre.status, 204);
      assert.equal(pre.headers['access-control-allow-origin'], origin);
      assert.equal(pre.headers['access-control-allow-headers'], 'authorization');
      const res = await request(backend.port, { path: '/ready', headers: { origin } });
      assert.equal(res.headers['access-control-allow-origin'], origin);
    }
    for (const origin of ['https://evil.example', 'http://127.0.0.1.evil.example', 'null']) {
      const pre = await preflight(origin);
      assert.equal(pre.headers['access-control-allow-origin'], undefined, origin);
      const res = await request(backend.port, { path: '/ready', headers: { origin } });
      assert.equal(res.headers['access-control-allow-origin'], undefined, origin);
    }
    // scripted replies carry the headers too
    backend.control('script', { route: 'GET /api/me', reply: { status: 503, json: { detail: 'down' } } });
    const scripted = await request(backend.port, { path: '/api/me', headers: { origin: 'http://127.0.0.1:1', ...auth } });
    assert.equal(scripted.status, 503);
    assert.equal(scripted.headers['access-control-allow-origin'], 'http://127.0.0.1:1');
    // preflights stay out of the request log
    assert.ok(backend.control('log').requests.every((r) => r.method !== 'OPTIONS'));
  } finally {
    await backend.close();
  }
});
