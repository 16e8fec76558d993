// The dictation history: a page of items, delete all, delete one (by the path's last segment).
// Without a bearer token every route answers 401; tests script other pages and failures.
function bearer(request) {
  const header = request.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1] ?? '';
  const m = /^Bearer (.+)$/.exec(header);
  return m ? m[1] : null;
}

const unauthorized = { status: 401, json: { detail: 'invalid_session' } };

export const HISTORY_ITEMS = [
  { id: 'hist-2', job_id: 'job-2', text: 'Second fake dictation.', mode: 'clean', source: 'desktop', input_language: 'en', created_at: '2026-01-02T10:00:00Z' },
  { id: 'hist-1', job_id: 'job-1', text: 'First fake dictation.', mode: 'transcribe_only', source: 'desktop', created_at: '2026-01-01T09:00:00Z' },
];

export const routes = [
  {
    method: 'GET',
    path: '/api/desktop/history',
    reply: (r) => (bearer(r) ? { status: 200, json: { items: HISTORY_ITEMS, next_cursor: null } } : unauthorized),
  },
  {
    method: 'DELETE',
    path: '/api/desktop/history',
    reply: (r) => (bearer(r) ? { status: 200, json: { ok: true, deleted: HISTORY_ITEMS.length } } : unauthorized),
  },
  {
    method: 'DELETE',
    path: '/api/desktop/history/:id',
    reply: (r) => (bearer(r) ? { status: 200, json: { ok: true, id: r.params.id } } : unauthorized),
  },
];
