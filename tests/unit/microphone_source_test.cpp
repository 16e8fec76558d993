// Which source is the microphone: never a sink's monitor, which is what the sound server makes the
// default when a machine has no input. A dictation without a microphone fails as the page expects
// and the log says why.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.h"
#include "app_fixture.h"
#include "linux/microphone_source.h"

namespace murvo::testing {
namespace {

using platform::linux_backend::microphone_source;

// Fills the two monitor fields and zeroes the rest, the source's own name included. An input has
// to pass PA_INVALID_INDEX, because 0 is a real sink index: source(0, "test_sink") is the monitor
// of sink 0, not a source with the field unset.
pa_source_info source(std::uint32_t monitor_of_sink, const char* monitor_of_sink_name) {
  pa_source_info info{};
  info.monitor_of_sink = monitor_of_sink;
  info.monitor_of_sink_name = monitor_of_sink_name;
  return info;
}

// The monitor index decides and the given name is what comes back: test_mic with PA_INVALID_INDEX
// is returned unchanged, while index 7 without a sink name is refused as the monitor of sink #7.
TEST(MicrophoneSource, OnlyARealInputIsTheMicrophone) {
  struct Case {
    const char* name;
    const char* default_name;
    // Empty when there is no information for that name, passed on as a null pointer. The name then
    // picks the text: an empty one or @DEFAULT_SOURCE@ means no default, alsa_input.usb-headset
    // one that does not exist.
    std::optional<pa_source_info> info;
    platform::Result<std::string> expected;
  };
  const Case cases[] = {
      {"a sound card's input", "alsa_input.pci-0000_00_1f.3.analog-stereo", source(PA_INVALID_INDEX, nullptr),
       "alsa_input.pci-0000_00_1f.3.analog-stereo"},
      {"a remap of a monitor is a source of its own", "test_mic", source(PA_INVALID_INDEX, nullptr), "test_mic"},
      {"the fallback to the first sink's monitor", "test_sink.monitor", source(0, "test_sink"),
       platform::fail("the default source test_sink.monitor is the monitor of sink test_sink")},
      {"a monitor whose sink has no name", "x.monitor", source(7, nullptr),
       platform::fail("the default source x.monitor is the monitor of sink #7")},
      {"no default source", "", std::nullopt, platform::fail("the audio server has no default source")},
      {"PipeWire without sources", "@DEFAULT_SOURCE@", std::nullopt,
       platform::fail("the audio server has no default source")},
      {"a default that has gone", "alsa_input.usb-headset", std::nullopt,
       platform::fail("the default source alsa_input.usb-headset does not exist")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(microphone_source(c.default_name, c.info ? &*c.info : nullptr), c.expected);
  }
}

// The log carries the reason word for word while the page gets the same fixed text for all three.
TEST(MicrophoneSource, ADictationWithoutAMicrophoneFailsAsAMissingOneAndLogsWhy) {
  const char* reasons[] = {
      "the default source test_sink.monitor is the monitor of sink test_sink",
      "the audio server has no default source",
      "could not reach the audio server: Connection refused (pulse error 6)",
  };
  for (const char* reason : reasons) {
    SCOPED_TRACE(reason);
    FakeApp f;
    f.fakes.audio->mic.device_error = reason;
    // Stays empty if the command never answers, which the comparison below then reports. Nothing
    // here waits, so the answer has to arrive before that comparison.
    std::optional<CommandResult> opened;
    ::testing::internal::CaptureStderr();
    // The capture spans only this call because the log is compared whole; a second line would fail
    // the test.
    murvo_microphone_open(f.app, CallingPage{"main", 1}, [&](CommandResult r) { opened = std::move(r); });
    std::string log = ::testing::internal::GetCapturedStderr();
    // the page shows "No microphone was found." for this text
    EXPECT_EQ(
        opened,
        CommandResult(std::unexpected(std::string("Could not open the microphone: no default microphone available"))));
    EXPECT_EQ(log, "microphone: " + std::string(reason) + "; no microphone\n");
    auto calls = f.fakes.audio->calls();
    // The failure has to come before an input is built, not from trying to build one.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "build input"), 0);
  }
}

}  // namespace
}  // namespace murvo::testing
