// The Telegram link: a one-time code, the link's status (not linked until a test replaces the
// route's default, as the bot's confirmation would), unlink.
function bearer(request) {
  const header = request.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1] ?? '';
  return /^Bearer (.+)$/.exec(header)?.[1] ?? null;
}

const unauthorized = { status: 401, json: { detail: 'invalid_session' } };

export const routes = [
  {
    method: 'POST',
    path: '/api/telegram/link/code',
    reply: (r) => (bearer(r) ? { status: 200, json: { code: 'FAKE-LINK-1', expires_at: '2099-01-01T00:10:00Z', ttl_minutes: 10 } } : unauthorized),
  },
  { method: 'GET', path: '/api/telegram/link/status', reply: (r) => (bearer(r) ? { status: 200, json: { linked: false } } : unauthorized) },
  { method: 'DELETE', path: '/api/telegram/link', reply: (r) => (bearer(r) ? { status: 200, json: { was_linked: true } } : unauthorized) },
];
