// Readiness, device sign-in, session, devices, revocation and usage. Defaults describe a healthy
// backend; tests script failures and pending confirmations per route.
export const FAKE_USER = { id: 'user-1', email: 'ann@example.com' };
export const FAKE_DEVICE = { id: 'device-1', name: 'Murvo desktop', platform: 'linux' };
export const PENDING_TOKEN = 'fake-pending-token';

export function readyReport() {
  return {
    ok: true,
    service: 'murvo-fake-backend',
    environment: 'test',
    auth: { device_sessions_required_for_transcribe: true, legacy_desktop_token_enabled: false, beta_invite_required: false },
    providers: { transcription_configured: true, transform_configured: true },
    persistence: { auth: 'sqlite', history: 'sqlite', settings: 'sqlite', audio_storage: 'none' },
    privacy: { history_retention_days: 14, raw_audio_storage_enabled: false },
    quota: { enabled: true, max_requests: 120, window_seconds: 60, max_tracked_owners: 1000 },
    cors: { restricted_origins: true },
  };
}

function bearer(request) {
  const header = request.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1] ?? '';
  const m = /^Bearer (.+)$/.exec(header);
  return m ? m[1] : null;
}

const unauthorized = { status: 401, json: { detail: 'invalid_session' } };

export function sessionContext() {
  return { user: FAKE_USER, device: FAKE_DEVICE, session: { id: 'session-1', expires_at: '2099-01-01T00:00:00Z' } };
}

export const routes = [
  { method: 'GET', path: '/ready', reply: { status: 200, json: readyReport() } },
  {
    method: 'POST',
    path: '/api/auth/devices/register',
    reply: (request) => {
      let email = '';
      try {
        email = String(JSON.parse(request.body ?? '{}').email ?? '');
      } catch {
        return { status: 422, json: { detail: 'invalid_body' } };
      }
      if (!email.includes('@')) return { status: 422, json: { detail: 'invalid_email' } };
      return { status: 200, json: { status: 'verification_required', email, session_token: PENDING_TOKEN } };
    },
  },
  { method: 'GET', path: '/api/auth/session', reply: (r) => (bearer(r) ? { status: 200, json: sessionContext() } : unauthorized) },
  {
    method: 'GET',
    path: '/api/auth/devices',
    reply: (r) =>
      bearer(r)
        ? { status: 200, json: { devices: [{ ...FAKE_DEVICE, created_at: '2025-01-01T00:00:00Z', revoked_at: null, current: true }] } }
        : unauthorized,
  },
  { method: 'POST', path: '/api/auth/session/revoke', reply: (r) => (bearer(r) ? { status: 200, json: { revoked: true } } : unauthorized) },
  {
    method: 'GET',
    path: '/api/me',
    reply: (r) =>
      bearer(r)
        ? { status: 200, json: { user: FAKE_USER, plan: 'free', quota_seconds: 1800, used_seconds_this_month: 600, used_seconds_today: 300 } }
        : unauthorized,
  },
];
