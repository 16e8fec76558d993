// The dictation road in the built page: the hotkey event starts and stops a recording of a fake
// microphone that plays a tone from a file, the audio goes to the native transcription command
// through the fake bridge, and the post-processed text is pasted, or previewed and copied.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { installFakeBridge, fail } from "./lib/bridge.mjs";
import { chromiumArgs, chromiumPath } from "./lib/browser.mjs";
import { DECIDED_CONSENT, test } from "./lib/harness.mjs";

const settingsKey = "murvo.desktop.settings.v1";
const TRANSCRIBE_ARGS = [
  "audioBase64", "mimeType", "mode", "inputLanguage", "targetLanguage", "copyToClipboard",
  "backendUrl", "authToken", "customDictionary", "transcriptionModel", "storeHistory",
];

/** 10 s of a 1 kHz tone, 48 kHz mono 16-bit: what the fake microphone plays (in a loop). */
function toneWav(path) {
  const rate = 48000;
  const n = rate * 10;
  const bytes = Buffer.alloc(44 + n * 2);
  bytes.write("RIFF", 0);
  bytes.writeUInt32LE(36 + n * 2, 4);
  bytes.write("WAVEfmt ", 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36);
  bytes.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) bytes.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 1000 * i) / rate)), 44 + 2 * i);
  writeFileSync(path, bytes);
}

/**
 * A browser of this test's own, whose fake microphone plays the tone file, with the page opened
 * signed in against the test's fake backend. The clipboard is granted as the shell grants it.
 */
async function openDictation(ctx, { settings = {}, handlers = {} } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "murvo-page-mic-"));
  const wav = join(dir, "tone.wav");
  toneWav(wav);
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    chromiumSandbox: false,
    args: [...chromiumArgs, `--use-file-for-fake-audio-capture=${wav}`],
  });
  const backend = await ctx.fakeBackend();
  const context = await browser.newContext({ viewport: { width: 380, height: 560 } });
  await context.grantPermissions(["clipboard-read", "clipboard-write", "microphone"], { origin: ctx.server.url });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const local = { backendUrl: backend.url, hotkeyBehavior: "toggle", pasteBehavior: "direct", ...settings };
  const record = JSON.stringify(local);
  // the account's synced settings are the page's own, so the sign-in's load succeeds (a failed one
  // would take the notice slot) and changes nothing
  const wireMode = { transcribe_only: "exact_dictation", clean: "clean_writing" };
  backend.control("default", {
    route: "GET /api/desktop/settings",
    reply: {
      status: 200,
      json: {
        settings: {
          mode: wireMode[local.mode ?? "clean"] ?? local.mode,
          input_language: local.inputLanguage ?? "auto",
          output_language: "en",
          paste_behavior: local.pasteBehavior,
          auto_copy: local.autoCopy ?? true,
          hotkey: local.hotkey ?? "CommandOrControl+Shift+Space", // the page's default on Linux
        },
      },
    },
  });
  await page.addInitScript(
    ([key, value, consent]) => {
      if (sessionStorage.getItem("__murvo_seeded")) return;
      sessionStorage.setItem("__murvo_seeded", "1");
      localStorage.setItem(key, value);
      localStorage.setItem("murvo.desktop.consent.v1", consent);
      localStorage.setItem("murvo:textSnippets", JSON.stringify([{ trigger: "my email", expansion: "ann@example.com" }]));
    },
    [settingsKey, record, DECIDED_CONSENT],
  );
  const bridge = await installFakeBridge(page, {
    handlers: { murvo_secure_session_load: "page-token", ...handlers },
  });
  await page.goto(ctx.server.url + "/");
  await page.getByText("5 of 30 min today").waitFor();
  await bridge.waitForListener("murvo:hotkey");
  const close = async () => {
    await browser.close().catch(() => {});
    rmSync(dir, { recursive: true, force: true });
    if (errors.length) throw new Error(errors.join("\n"));
  };
  return { page, bridge, backend, close };
}

const slipState = (page) => page.locator("[data-slip-state]").getAttribute("data-slip-state");
const waitSlip = (page, state) =>
  page.waitForFunction((s) => document.querySelector("[data-slip-state]")?.getAttribute("data-slip-state") === s, state);

/**
 * An instant stop yields a few hundred bytes of audio; on a busy machine the encoder can take in
 * more before the stop reaches it, so the recorder here hands over only what an instant stop would.
 */
const instantStopRecorder = (page) =>
  page.evaluate(() => {
    const Real = window.MediaRecorder;
    window.MediaRecorder = class extends Real {
      set ondataavailable(fn) {
        super.ondataavailable = fn ? (e) => fn({ data: e.data.slice(0, 300) }) : null;
      }
      get ondataavailable() {
        return super.ondataavailable;
      }
    };
  });

const reply = (text) => ({
  text,
  provider: "fake",
  copied: false,
  warnings: [],
  detectedLanguage: null,
  privacyReceipt: null,
  timings: { stt_ms: 5, metering_ms: 0, post_pass_ms: 1, history_ms: 0, total_ms: 6 },
});

test("pressed, pressed: one transcription with the 11 arguments in order, then the paste", async (ctx) => {
  const { page, bridge, close } = await openDictation(ctx, {
    handlers: { transcribe_microphone_audio: reply("send it to my email period") },
  });
  try {
    await bridge.emit("murvo:hotkey", "pressed");
    await waitSlip(page, "recording");
    await bridge.emit("murvo:hotkey", "released"); // toggle ignores releases
    await page.waitForTimeout(1500); // speak: the tone plays into the recording
    await bridge.emit("murvo:hotkey", "pressed");
    const paste = await bridge.waitForCall("paste_into_active_window");
    assert.deepEqual(paste.args, { text: "send it to ann@example.com." });

    const calls = bridge.callsOf("transcribe_microphone_audio");
    assert.equal(calls.length, 1);
    const args = calls[0].args;
    assert.deepEqual(Object.keys(args), TRANSCRIBE_ARGS);
    assert.equal(args.mimeType.split(";")[0], "audio/webm");
    assert.ok(Buffer.from(args.audioBase64, "base64").length >= 2048);
    assert.equal(Buffer.from(args.audioBase64, "base64").readUInt32BE(0), 0x1a45dfa3, "a webm (EBML) file");
    assert.equal(args.authToken, "page-token");
    assert.equal(args.copyToClipboard, false);

    const order = bridge.calls.map((c) => c.cmd).filter((c) => c === "transcribe_microphone_audio" || c === "paste_into_active_window");
    assert.deepEqual(order, ["transcribe_microphone_audio", "paste_into_active_window"]);
    const phases = bridge.callsOf("murvo_set_recording_indicator_phase").map((c) => c.args.phase);
    assert.deepEqual([...new Set(phases)], ["recording", "processing", "done"]);
    await page.getByText("send it to ann@example.com.").waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("murvo_completed_test_recording")), "1");
  } finally {
    await close();
  }
});

test("a failed paste opens the preview, copies the text and says so", async (ctx) => {
  const { page, bridge, close } = await openDictation(ctx, {
    handlers: {
      transcribe_microphone_audio: reply("hello comma world"),
      paste_into_active_window: fail("Could not paste: no window had the focus"),
    },
  });
  try {
    await bridge.emit("murvo:hotkey", "pressed");
    await waitSlip(page, "recording");
    await page.waitForTimeout(1200);
    await bridge.emit("murvo:hotkey", "pressed");
    const preview = await bridge.waitForCall("murvo_show_preview_window");
    assert.deepEqual(preview.args, { text: "hello, world" });
    await page.getByText("Couldn't type into the active app — copied to clipboard and showing the preview instead.").waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "hello, world");
  } finally {
    await close();
  }
});

test("an instant stop is too short to send", async (ctx) => {
  const { page, bridge, close } = await openDictation(ctx, { handlers: { transcribe_microphone_audio: reply("never") } });
  try {
    await instantStopRecorder(page);
    await bridge.emit("murvo:hotkey", "pressed");
    await waitSlip(page, "recording");
    await bridge.emit("murvo:hotkey", "pressed");
    await page.getByText("Recording was too short — start, speak, then stop.").waitFor();
    assert.equal(await slipState(page), "error");
    assert.equal(bridge.callsOf("transcribe_microphone_audio").length, 0);
    const phases = bridge.callsOf("murvo_set_recording_indicator_phase").map((c) => c.args.phase);
    assert.equal(phases.at(-1), "hidden");
  } finally {
    await close();
  }
});

test("streaming shows the live text while recording and pastes the stitched text", async (ctx) => {
  const texts = ["first part", "second part", "third part", "fourth part"];
  let n = 0;
  const { page, bridge, close } = await openDictation(ctx, {
    settings: { streamingTranscription: true },
    handlers: { transcribe_microphone_audio: (args) => (assert.equal(args.mimeType, "audio/wav"), reply(texts[n++] ?? "")) },
  });
  try {
    await bridge.emit("murvo:hotkey", "pressed");
    await waitSlip(page, "recording");
    await page.getByText("first part").waitFor();
    assert.equal(await slipState(page), "recording", "the live text shows while still recording");
    const chunk = bridge.callsOf("transcribe_microphone_audio")[0].args;
    assert.equal(chunk.mode, "transcribe_only");
    assert.equal(chunk.storeHistory, false);
    const wav = Buffer.from(chunk.audioBase64, "base64");
    assert.equal(wav.toString("latin1", 0, 4), "RIFF");
    assert.equal(wav.readUInt32LE(24), 16000);
    assert.equal(wav.readUInt32LE(40), 96000, "3 s at 16 kHz");
    await bridge.emit("murvo:hotkey", "pressed");
    const paste = await bridge.waitForCall("paste_into_active_window");
    assert.equal(paste.args.text, texts.slice(0, n).join(" "));
  } finally {
    await close();
  }
});

test("hold: a release while the start waits for the microphone ends as too short, not as a stuck recording", async (ctx) => {
  const { page, bridge, close } = await openDictation(ctx, {
    settings: { hotkeyBehavior: "hold" },
    handlers: { transcribe_microphone_audio: reply("never") },
  });
  try {
    await instantStopRecorder(page);
    // the microphone answers only when the test opens it, so the release surely lands mid-start
    await page.evaluate(() => {
      const media = navigator.mediaDevices;
      const real = media.getUserMedia.bind(media);
      let open;
      const gate = new Promise((r) => (open = r));
      window.__murvoMic = { asked: 0, open };
      media.getUserMedia = async (constraints) => {
        window.__murvoMic.asked++;
        await gate;
        return real(constraints);
      };
    });
    await bridge.emit("murvo:hotkey", "pressed");
    await page.waitForFunction(() => window.__murvoMic.asked > 0);
    await bridge.emit("murvo:hotkey", "released");
    await page.evaluate(() => window.__murvoMic.open());
    await page.getByText("Recording was too short — start, speak, then stop.").waitFor();
    assert.equal(bridge.callsOf("transcribe_microphone_audio").length, 0);
    const phases = bridge.callsOf("murvo_set_recording_indicator_phase").map((c) => c.args.phase);
    assert.equal(phases.at(-1), "hidden");
  } finally {
    await close();
  }
});
