// CORS for the pages that call the backend from a browser: the app's own scheme and pages served
// from this machine (the page tests). Other origins get no CORS headers, so a browser refuses them.
const ALLOWED = [/^murvo:\/\/localhost$/, /^https?:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d+)?$/];

export function allowedOrigin(origin) {
  return typeof origin === 'string' && ALLOWED.some((re) => re.test(origin));
}

/** Headers every reply to an allowed origin carries. */
export function corsHeaders(origin) {
  if (!allowedOrigin(origin)) return {};
  return { 'access-control-allow-origin': origin, vary: 'Origin' };
}

/** A browser's preflight: OPTIONS with Access-Control-Request-Method. */
export function isPreflight(req) {
  return req.method === 'OPTIONS' && typeof req.headers['access-control-request-method'] === 'string';
}

export function preflightHeaders(req) {
  const origin = req.headers.origin;
  if (!allowedOrigin(origin)) return {};
  return {
    ...corsHeaders(origin),
    'access-control-allow-methods': 'GET, POST, PUT, DELETE, OPTIONS',
    'access-control-allow-headers': req.headers['access-control-request-headers'] ?? 'authorization, content-type',
    'access-control-max-age': '600',
  };
}
