// POST /api/desktop/transcribe: the multipart upload of the native transcription command.
// Without a scripted reply it answers a fixed transcript.
export const routes = [
  {
    method: 'POST',
    path: '/api/desktop/transcribe',
    reply: { status: 200, json: { text: 'fake transcript', provider: 'fake-backend' } },
  },
];
