/*
 * Runs toggle dictations against the real application and measures each one. start_dictation_desk
 * comes first, as it signs the page in, activates the client and starts the tone; dictate then
 * takes one round from the press to the idle page, and pause_after_text spaces it from the next.
 * The waits for a press or a stop begin at an event count taken before it, so events of an earlier
 * dictation cannot match.
 */
#include "e2e/dictation_driver.h"

#include <cstdio>
#include <thread>

#include "support/sound_server.h"

namespace murvo::testing {

using namespace std::chrono_literals;

bool start_dictation_desk(HarnessClient& app, FakeBackendProcess& backend, const std::string& tone_wav,
                          DictationDesk& desk, const Json& settings) {
  if (!app.wait_ready() || !wait_page(app)) {
    std::fprintf(stderr, "application did not start:\n%s\n", app.stderr_text().c_str());
    return false;
  }
  // the token only now, so that the start on the build's own backend URL found no session
  seed_session_token("dictation-session-token");
  // the default hotkey, stored too: a harness of an earlier build (the bench's --before) may
  // default to another
  Json record = {{"backendUrl", backend.url()}, {"hotkey", kDefaultDictationHotkey}, {"pasteBehavior", "direct"}};
  // Keys in `settings` replace those above. The restart and the presses still use the default
  // hotkey, so a different one must not be given.
  record.update(settings);
  // Made before the restart, so that the warm-up's streams are counted from the first.
  SourceOutputEvents streams;
  if (!restart_page(app, backend, {{"murvo.desktop.settings.v1", record.dump()}}, kDefaultDictationHotkey)) {
    std::fprintf(stderr, "not signed in:\n%s\n", app.stderr_text().c_str());
    return false;
  }
  desk.client.send("activate");
  eventually([&] { return desk.probe.active_window() == desk.client.window(); });
  desk.tone.emplace(tone_wav);
  // a page that warms up opens the microphone (twice, on today's engine) and closes it again; the
  // first press comes after
  eventually([&] { return streams.opened() >= 2 && streams.closed() >= streams.opened(); }, 5000);
  eventually([] { return recording_streams() == 0; }, 20000);
  return true;
}

void press_dictation_hotkey() {
  xtest_keys(kDefaultDictationKeys, true);
  xtest_keys(kDefaultDictationKeys, false);
}

std::optional<HarnessEvent> start_dictation(HarnessClient& app, double& pressed_at) {
  std::size_t from = app.event_count();
  pressed_at = wall_ms();
  press_dictation_hotkey();
  // Both waits search from the same index, so a phase event that arrived during the first wait is
  // still found.
  if (app.wait_event_from(from, "murvo:hotkey", "pressed", 30s))
    return app.wait_event_from(from, "murvo:indicator-phase", "recording", 20s);
  return std::nullopt;
}

std::optional<std::string> wait_pasted(HarnessClient& app, XClientProcess& client, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto pasted = client.wait_for("pasted", 50ms)) return pasted;
    // Called only to keep the application's output read; the count is not used.
    app.event_count();
  }
  return std::nullopt;
}

UploadAudio decode_upload(const Json& upload) {
  UploadAudio audio;
  if (!upload.contains("dataBase64") || !upload["dataBase64"].is_string()) return audio;
  std::string bytes = base64_decode(upload["dataBase64"].get<std::string>());
  audio.bytes = bytes.size();
  auto pcm = bytes.starts_with("RIFF") ? parse_pcm_wav(bytes) : decode_webm_opus(bytes);
  if (!pcm) return audio;
  audio.decoded = true;
  audio.seconds = pcm->seconds();
  // The neighbours show a wrong sample rate: the 1000 Hz tone read at twice its rate would come
  // out as 2000, at half as 500.
  audio.loudest_hz = loudest_frequency(*pcm, {250, 500, 750, 1000, 1250, 1500, 2000});
  return audio;
}

bool DictationOutcome::whole() const {
  return failure.empty() && uploads == 1 && audio.decoded && audio.loudest_hz == kDictationToneHz &&
         audio.seconds >= recorded_s - 0.25;
}

bool DictationOutcome::padded() const { return audio.decoded && audio.seconds > span_s + 0.5; }

DictationOutcome dictate(HarnessClient& app, FakeBackendProcess& backend, DictationDesk& desk, double hold_s) {
  DictationOutcome out;
  // Returns a copy of what was measured so far along with the reason.
  auto failed = [&](std::string why) {
    out.failure = std::move(why);
    return out;
  };
  if (!wait_dictation_idle(app)) return failed("the previous dictation never ended");
  const std::size_t uploads_before = backend.uploads(false).size();
  double pressed_at = 0;
  std::size_t from = app.event_count();
  auto started = start_dictation(app, pressed_at);
  if (!started) return failed("no recording started; events from the press:\n" + app.describe_events(from));
  std::this_thread::sleep_for(std::chrono::duration<double>(hold_s));  // the user speaks
  std::size_t before_stop = app.event_count();
  double stop_at = wall_ms();
  press_dictation_hotkey();
  auto processing = app.wait_event_from(before_stop, "murvo:indicator-phase", "processing", 30s);
  if (!processing) return failed("the stop was not taken");
  // Example: press at 1000 ms, "recording" at 1300, stop at 3300, "processing" at 3400 give 2.0 s
  // recorded and a span of 2.4 s. whole() then wants at least 1.75 s of audio, and padded()
  // reports more than 2.9 s.
  out.recorded_s = (stop_at - started->at_ms) / 1000;
  out.span_s = (processing->at_ms - pressed_at) / 1000;
  auto pasted = wait_pasted(app, desk.client, 60s);
  out.text_at_ms = wall_ms();
  std::vector<Json> uploads = backend.uploads(true, uploads_before);
  out.uploads = static_cast<int>(uploads.size());
  if (!pasted)
    return failed("nothing pasted; " + std::to_string(uploads.size()) + " uploads; events from the stop:\n" +
                  app.describe_events(before_stop));
  // Parsing without exceptions: a line that is not a JSON string is kept as it came.
  Json text = Json::parse(*pasted, nullptr, false);
  out.pasted = text.is_string() ? text.get<std::string>() : *pasted;
  if (!uploads.empty()) out.audio = decode_upload(uploads.back());
  if (!wait_dictation_idle(app)) return failed("the page did not become idle after the text");
  if (!eventually([] { return recording_streams() == 0; })) return failed("the microphone stayed open after the text");
  return out;
}

void pause_after_text(const DictationOutcome& last, double pause_s) {
  // Time already spent since the text counts: of a 1.8 s pause with 0.5 s gone, 1.3 s is slept. A
  // dictation that failed before its text wait has text_at_ms 0 and gets no pause.
  double left_ms = last.text_at_ms + pause_s * 1000 - wall_ms();
  if (left_ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(left_ms));
}

}  // namespace murvo::testing
