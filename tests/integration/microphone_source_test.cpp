// The microphone on the private desktop's sound server is a real input, never a sink's monitor: with
// the desktop's microphone taken away, the server makes the null sink's monitor its default source
// (as on a machine without an input), and recording that would record what the speakers play.
// Each test puts the desktop's microphone back for the tests after it.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/commands.h"
#include "fake/fake_shell.h"
#include "linux/factories.h"
#include "support/harness_client.h"
#include "support/sound_server.h"
#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

constexpr const char* kNoMicrophone = "Could not open the microphone: no default microphone available";
constexpr const char* kMonitorReason = "the default source test_sink.monitor is the monitor of sink test_sink";

struct PulseApp {
  std::unique_ptr<platform::Platform> platform = [] {
    auto p = std::make_unique<platform::Platform>();
    p->shell = std::make_unique<platform::fake::FakeShell>();
    p->audio = platform::linux_backend::make_pulse_audio();
    return p;
  }();
  Context context;
  Runtime runtime{2, 1};
  App app{*platform, context, runtime};
  PulseApp() { (void)platform->shell->create_window(platform::WindowOptions{.label = "main"}); }

  // The open's answer and what it logged.
  std::pair<CommandResult, std::string> open() {
    std::optional<CommandResult> opened;
    ::testing::internal::CaptureStderr();
    murvo_microphone_open(app, CallingPage{"main", 1}, [&](CommandResult r) { opened = std::move(r); });
    std::string log = ::testing::internal::GetCapturedStderr();
    return {opened.value_or(std::unexpected(std::string("no answer"))), log};
  }
};

// The desktop's microphone and default source are back when a test ends, however it ends.
struct RestoresTheMicrophone {
  ~RestoresTheMicrophone() { EXPECT_TRUE(restore_the_microphone()); }
};

// Waits for a line in the application's standard error stream.
bool logged(HarnessClient& h, const std::string& line) {
  return eventually([&] { return h.stderr_text().find(line) != std::string::npos; }, 10000);
}

// The two ways a monitor becomes the default source: the server falls back to it once the
// microphone is gone, or the user picks it.
TEST(MicrophoneSource, AMonitorIsNeverTheMicrophone) {
  struct Case {
    const char* name;
    bool remove_microphone;
  };
  const Case cases[] = {
      {"the microphone removed: the server falls back to the sink's monitor", true},
      {"the monitor picked as the default source", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RestoresTheMicrophone restores;
    std::optional<WithoutTheMicrophone> without;
    if (c.remove_microphone) {
      without.emplace();
      ASSERT_TRUE(without->removed());
    } else {
      ASSERT_EQ(std::system("pactl set-default-source test_sink.monitor"), 0);
    }
    ASSERT_TRUE(eventually([] { return default_source() == "test_sink.monitor"; }, 10000)) << default_source();
    const int streams_before = recording_streams();

    auto host = platform::linux_backend::make_pulse_audio();
    auto device = host->default_input_device();
    EXPECT_EQ(device ? std::string("a device") : device.error(), kMonitorReason);
    // what the computer plays is still there for a meeting's system-audio track
    auto output = host->default_output_device();
    EXPECT_TRUE(output) << output.error();

    PulseApp f;
    auto [opened, log] = f.open();
    EXPECT_EQ(opened, CommandResult(std::unexpected(std::string(kNoMicrophone))));
    EXPECT_NE(log.find("microphone: " + std::string(kMonitorReason) + "; no microphone\n"), std::string::npos) << log;

    // the meeting's microphone track likewise; its text is the meeting's own
    HarnessClient h(private_home_env(private_home("murvo-microphone-source")));
    ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
    auto started = h.call("start_meeting_capture", OJson::object(), "main", std::chrono::seconds(30));
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->ok);
    EXPECT_EQ(started->error, "no default microphone available");
    EXPECT_EQ(h.close_and_wait(), 0);

    EXPECT_EQ(recording_streams(), streams_before) << "nothing recorded the monitor";
  }
}

// A source the user set as the default is the microphone, whatever it is made of.
TEST(MicrophoneSource, AnInputTheUserPickedStaysTheMicrophone) {
  std::string module;
  {
    FILE* p = popen("pactl load-module module-remap-source source_name=murvo_headset master=test_sink.monitor", "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    if (fgets(buf, sizeof buf, p) != nullptr) module = buf;
    pclose(p);
  }
  while (!module.empty() && module.back() == '\n') module.pop_back();
  ASSERT_FALSE(module.empty());
  RestoresTheMicrophone restores;
  struct Unloads {
    std::string module;
    ~Unloads() { EXPECT_EQ(std::system(("pactl unload-module " + module).c_str()), 0); }
  } unloads{module};
  ASSERT_EQ(std::system("pactl set-default-source murvo_headset"), 0);
  ASSERT_TRUE(eventually([] { return default_source() == "murvo_headset"; }, 10000)) << default_source();

  PulseApp f;
  auto [opened, log] = f.open();
  ASSERT_TRUE(opened) << opened.error() << log;
  EXPECT_EQ(log, "");
  const std::int64_t id = (*opened)["id"].get<std::int64_t>();
  EXPECT_EQ(murvo_microphone_close(f.app, id), nlohmann::ordered_json(nullptr));
}

TEST(MicrophoneSource, WithoutAnAudioServerTheLogSaysSo) {
  auto env = private_home_env(private_home("murvo-microphone-no-server"));
  env["PULSE_SERVER"] = "unix:/nonexistent/murvo-test/native";
  HarnessClient h(env);
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  auto opened = h.call("murvo_microphone_open");
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->ok);
  EXPECT_EQ(opened->error, kNoMicrophone);
  EXPECT_TRUE(
      logged(h, "microphone: could not reach the audio server: Connection refused (pulse error 6); no microphone\n"))
      << h.stderr_text();
  EXPECT_EQ(h.close_and_wait(), 0);
}

}  // namespace
}  // namespace murvo::testing
