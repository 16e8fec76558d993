import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeBackend } from './lib.mjs';
import { fakeRewrite } from './routes/transform.mjs';

async function call(backend, method, path, { token = 'tok', body } = {}) {
  const headers = token ? { authorization: `Bearer ${token}` } : {};
  if (body !== undefined) headers['content-type'] = 'application/json';
  const res = await fetch(`${backend.url}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: res.status, json: await res.json() };
}

test('history: a page, delete all, delete one by its decoded id; no token, no history', async () => {
  const backend = await createFakeBackend();
  try {
    const page = await call(backend, 'GET', '/api/desktop/history?limit=50');
    assert.equal(page.status, 200);
    assert.deepEqual(page.json.items.map((i) => i.id), ['hist-2', 'hist-1']);
    assert.equal(page.json.next_cursor, null);
    assert.deepEqual((await call(backend, 'DELETE', '/api/desktop/history')).json, { ok: true, deleted: 2 });
    assert.deepEqual((await call(backend, 'DELETE', '/api/desktop/history/a%20b%2Fc')).json, { ok: true, id: 'a b/c' });
    assert.equal((await call(backend, 'DELETE', '/api/desktop/history/x/y')).status, 404);
    assert.equal((await call(backend, 'GET', '/api/desktop/history', { token: null })).status, 401);
    const { requests } = backend.control('log');
    assert.equal(requests[0].query, '?limit=50');
    assert.deepEqual(requests[2].params, { id: 'a b/c' });
    // a pattern route is scripted under its pattern
    backend.control('script', { route: 'DELETE /api/desktop/history/:id', reply: { status: 500, json: {} } });
    assert.equal((await call(backend, 'DELETE', '/api/desktop/history/hist-1')).status, 500);
  } finally {
    await backend.close();
  }
});

test('transform: rewrites the posted text deterministically and echoes the preset', async () => {
  const backend = await createFakeBackend();
  try {
    const body = { preset_id: 'polish', text: 'teh quick fox', target_language: 'English' };
    const r = await call(backend, 'POST', '/api/desktop/transform', { body });
    assert.deepEqual(r.json, {
      status: 'success',
      preset_id: 'polish',
      target_language: 'English',
      message: 'Rewritten by the fake backend.',
      transformed_text: 'The quick fox.',
    });
    assert.equal(JSON.parse(backend.control('log').requests[0].body).text, 'teh quick fox');
    assert.equal((await call(backend, 'POST', '/api/desktop/transform', { body: { preset_id: 'polish', text: ' ' } })).status, 422);
    assert.equal((await call(backend, 'POST', '/api/desktop/transform', { body, token: null })).status, 401);
    assert.deepEqual(['done!', 'adn more'].map(fakeRewrite), ['Done!', 'And more.']);
  } finally {
    await backend.close();
  }
});
