#pragma once
// Toggle dictations on the real application, as the dictation bench and the soak test and bench
// run them: the application signed in on the fake backend with the default hotkey and direct
// paste, the test X client active, a tone playing into the private microphone the whole time;
// each dictation a press, the tone for a while, a press, the text in the client and the upload
// decoded in this process (not in the web process the soak measures).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/desktop_tools.h"
#include "support/harness_client.h"
#include "support/x11_probe.h"

namespace murvo::testing {

inline constexpr int kDictationToneHz = 1000;

// What a started application's dictations need: the target client and the tone.
struct DictationDesk {
  explicit DictationDesk(const std::string& client_title) : client(client_title) {}
  XClientProcess client;
  XProbe probe;
  std::optional<SinkPlayer> tone;
};

// Starts the page on the backend's URL, the default hotkey, direct paste and `settings` on top,
// signed in; activates the client, starts the tone and waits out the page's microphone warm-up.
// False, with the reason on standard error, when that could not be done.
bool start_dictation_desk(HarnessClient& app, FakeBackendProcess& backend, const std::string& tone_wav,
                          DictationDesk& desk, const Json& settings = Json::object());

// One press and release of the default dictation hotkey.
void press_dictation_hotkey();
// Presses the hotkey; the "recording" phase event, and the press time in `pressed_at`.
std::optional<HarnessEvent> start_dictation(HarnessClient& app, double& pressed_at);
// The client's next "pasted" line, while the application's output keeps being read.
std::optional<std::string> wait_pasted(HarnessClient& app, XClientProcess& client, std::chrono::milliseconds limit);

// An upload's audio decoded (WebM/Opus by GStreamer, else WAV): its length and loudest test tone.
struct UploadAudio {
  bool decoded = false;
  int loudest_hz = 0;
  double seconds = 0;
  std::size_t bytes = 0;
};
UploadAudio decode_upload(const Json& upload);

struct DictationOutcome {
  std::string failure;  // empty once the text came and the dictation ended
  std::string pasted;
  double recorded_s = 0;  // "recording" phase to the stop press
  double span_s = 0;      // press to the "processing" phase: the most the upload can hold
  double text_at_ms = 0;  // wall clock
  int uploads = 0;        // uploads the backend received for it
  UploadAudio audio;
  // One upload holding the tone for the recorded time (its first 0.25 s may be lost).
  bool whole() const;
  // Longer than the microphone could have heard.
  bool padded() const;
};
// One toggle dictation of `hold_s` seconds after its "recording" phase, up to its end: the text
// pasted, the page idle again and no recording stream of the product left on the sound server.
DictationOutcome dictate(HarnessClient& app, FakeBackendProcess& backend, DictationDesk& desk, double hold_s);

// A user's pace: the pauses from a dictation's text to the next press, taken in turn.
struct DictationPace {
  std::string name;
  std::vector<double> pauses_s;
  double pause_after(std::size_t n) const { return pauses_s[n % pauses_s.size()]; }
};
// The page's audio context closes 1.5 s after its last capture: between these dictations it does,
inline const DictationPace kOrdinaryPace{"ordinary", {1.8, 2.2, 2.5, 2.0}};
// and between these it stays open.
inline const DictationPace kQuickPace{"quick", {0.4, 0.8, 1.2, 0.6}};
// How long a soak's user speaks.
inline constexpr double kSoakHoldS = 2.0;
// Sleeps until `pause_s` after the text of the last dictation (at once if that has passed).
void pause_after_text(const DictationOutcome& last, double pause_s);

}  // namespace murvo::testing
