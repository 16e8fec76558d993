// Records 3 s from the microphone the way dictation does and reports what was captured.
const stream = await navigator.mediaDevices.getUserMedia({
  audio: { sampleRate: 16000, echoCancellation: false, noiseSuppression: false, autoGainControl: false },
});
const type = MediaRecorder.isTypeSupported("audio/webm") ? "audio/webm" : "audio/mp4";
const recorder = new MediaRecorder(stream, { mimeType: type });
const chunks = [];
recorder.ondataavailable = (e) => { if (e.data.size) chunks.push(e.data); };
const stopped = new Promise((r) => (recorder.onstop = r));
recorder.start();
await new Promise((r) => setTimeout(r, 3000));
recorder.stop();
await stopped;
stream.getTracks().forEach((t) => t.stop());
const blob = new Blob(chunks, { type });
const ctx = new AudioContext();
const audio = await ctx.decodeAudioData(await blob.arrayBuffer());
const data = audio.getChannelData(0);
// Goertzel power at a few frequencies: the tone's must dominate
const power = (f) => {
  const w = (2 * Math.PI * f) / audio.sampleRate;
  const c = 2 * Math.cos(w);
  let s1 = 0, s2 = 0;
  for (let i = 0; i < data.length; i++) { const s0 = data[i] + c * s1 - s2; s2 = s1; s1 = s0; }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
};
const freqs = [250, 500, 750, 1000, 1250, 1500, 2000];
const powers = Object.fromEntries(freqs.map((f) => [f, power(f)]));
const loudest = freqs.reduce((a, b) => (powers[a] >= powers[b] ? a : b));
return { size: blob.size, type, loudest, hidden: document.hidden, visibility: document.visibilityState };
