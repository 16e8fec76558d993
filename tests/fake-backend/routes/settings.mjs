// GET/PUT /api/desktop/settings: the synced settings of the account. An account starts with none
// stored (GET answers 404, so a test that does not care keeps its own local settings); a PUT is
// remembered until `reset` and echoed; `FAKE_SYNCED_SETTINGS` is what a test stores to have some.
// Without a bearer token both answer 401.
export const FAKE_SYNCED_SETTINGS = {
  mode: 'clean_writing',
  input_language: 'en',
  output_language: 'de',
  paste_behavior: 'clipboard',
  auto_copy: false,
  hotkey: 'Ctrl+Alt+Space',
};

const KEYS = Object.keys(FAKE_SYNCED_SETTINGS);

function bearer(request) {
  const header = request.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1] ?? '';
  return /^Bearer (.+)$/.exec(header)?.[1] ?? null;
}

const unauthorized = { status: 401, json: { detail: 'invalid_session' } };

export const routes = [
  {
    method: 'GET',
    path: '/api/desktop/settings',
    reply: (r, { state }) => {
      if (!bearer(r)) return unauthorized;
      return state.settings ? { status: 200, json: { settings: state.settings } } : { status: 404, json: { detail: 'settings_not_found' } };
    },
  },
  {
    method: 'PUT',
    path: '/api/desktop/settings',
    reply: (r, { state }) => {
      if (!bearer(r)) return unauthorized;
      let body;
      try {
        body = JSON.parse(r.body ?? '');
      } catch {
        return { status: 422, json: { detail: 'invalid_body' } };
      }
      if (typeof body !== 'object' || body === null || Array.isArray(body) || Object.keys(body).sort().join() !== [...KEYS].sort().join())
        return { status: 422, json: { detail: 'settings_keys' } };
      state.settings = body;
      return { status: 200, json: { settings: body } };
    },
  },
];
