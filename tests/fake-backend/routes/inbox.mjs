// GET /api/desktop/inbox/stream?token=…: the push inbox as server-sent events. The stream stays
// open; the `push` operation sends an "inbox" event to every open stream, `drop` cuts them, and a
// scripted {status: 401} refuses the next connection. The token is masked in the request log.
export const routes = [
  {
    method: 'GET',
    path: '/api/desktop/inbox/stream',
    reply: (r) => {
      const token = new URLSearchParams(r.query).get('token');
      // the log holds the masked query; "***" means a token was there
      return token ? { status: 200, stream: 'inbox' } : { status: 401, json: { detail: 'invalid_session' } };
    },
  },
];
