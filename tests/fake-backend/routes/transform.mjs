// POST /api/desktop/transform: the rewrite service. The default reply is a deterministic rewrite
// of the posted text (a few common typos fixed, first letter capitalised, a closing full stop), so
// a test can tell the rewritten text from the original.
function bearer(request) {
  const header = request.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1] ?? '';
  const m = /^Bearer (.+)$/.exec(header);
  return m ? m[1] : null;
}

const TYPOS = { teh: 'the', adn: 'and', recieve: 'receive' };

export function fakeRewrite(text) {
  let out = String(text).trim().replace(/\b[a-z]+\b/g, (word) => TYPOS[word] ?? word);
  out = out.charAt(0).toUpperCase() + out.slice(1);
  return /[.!?]$/.test(out) ? out : `${out}.`;
}

export const routes = [
  {
    method: 'POST',
    path: '/api/desktop/transform',
    reply: (r) => {
      if (!bearer(r)) return { status: 401, json: { detail: 'invalid_session' } };
      let body;
      try {
        body = JSON.parse(r.body ?? '');
      } catch {
        return { status: 422, json: { detail: 'invalid_body' } };
      }
      if (typeof body.preset_id !== 'string' || typeof body.text !== 'string' || body.text.trim() === '')
        return { status: 422, json: { detail: 'invalid_body' } };
      return {
        status: 200,
        json: {
          status: 'success',
          preset_id: body.preset_id,
          target_language: body.target_language ?? null,
          message: 'Rewritten by the fake backend.',
          transformed_text: fakeRewrite(body.text),
        },
      };
    },
  },
];
