// A "/ready" reply of a backend that is ready for dictation.
export const readyJson = {
  ok: true,
  service: "s",
  environment: "test",
  auth: { device_sessions_required_for_transcribe: true, legacy_desktop_token_enabled: false, beta_invite_required: false },
  providers: { transcription_configured: true, transform_configured: true },
  persistence: { auth: "sqlite", history: "sqlite", settings: "sqlite", audio_storage: "none" },
  privacy: { history_retention_days: 14, raw_audio_storage_enabled: false },
  quota: { enabled: true, max_requests: 1, window_seconds: 1, max_tracked_owners: 1 },
  cors: { restricted_origins: true },
};
