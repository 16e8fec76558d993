// The dictation microphone in the core: the page opens it, hears its samples as numbered 40 ms
// events, drains what is left when the dictation stops and closes it; a failing stream, the end of
// the page's process and quitting close it natively.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/run.h"
#include "app_fixture.h"
#include "common/base64.h"
#include "tray_windows_fixture.h"

namespace murvo::testing {
namespace {

using namespace std::chrono_literals;
using OJson = nlohmann::ordered_json;

std::vector<float> decode_samples(const OJson& text) {
  auto bytes = base64_decode_strict(text.get<std::string>());
  EXPECT_TRUE(bytes) << bytes.error();
  if (!bytes) return {};
  EXPECT_EQ(bytes->size() % 4, 0u);
  std::vector<float> out;
  for (std::size_t i = 0; i + 4 <= bytes->size(); i += 4) {
    std::uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= std::uint32_t{(*bytes)[i + k]} << (8 * k);
    out.push_back(std::bit_cast<float>(bits));
  }
  return out;
}

// Distinct values, including ones a careless conversion changes (sign of zero, tiny, beyond ±1).
std::vector<float> ramp(std::size_t from, std::size_t n) {
  std::vector<float> out;
  for (std::size_t i = from; i < from + n; ++i) {
    switch (i % 5) {
      case 0:
        out.push_back(-0.0f);
        break;
      case 1:
        out.push_back(1e-40f * static_cast<float>(i));
        break;
      case 2:
        out.push_back(1.5f);
        break;
      default:
        out.push_back(static_cast<float>(i) / 4096.0f - 0.5f);
        break;
    }
  }
  return out;
}

void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << "sample " << i;
}

std::vector<platform::fake::EmittedEvent> events_named(platform::fake::FakeShell& shell, std::string_view name) {
  std::vector<platform::fake::EmittedEvent> out;
  for (auto& e : shell.events_snapshot())
    if (e.event == name) out.push_back(e);
  return out;
}

CommandResult open_microphone(App& app) {
  std::optional<CommandResult> result;
  murvo_microphone_open(app, [&](CommandResult r) { result = std::move(r); });
  EXPECT_TRUE(result.has_value()) << "the open answers before it returns";
  return result.value_or(std::unexpected(std::string("no answer")));
}

// A bounded wait for a state another thread brings about.
template <class Pred>
bool eventually(Pred pred) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

std::size_t count_of(const std::vector<std::string>& calls, std::string_view entry) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), entry));
}

TEST(DictationMicrophone, StreamsNumberedBatchesThenDrainsWhatIsLeft) {
  FakeApp f;
  auto& audio = *f.fakes.audio;
  auto& shell = *f.fakes.shell;

  auto opened = open_microphone(f.app);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, (OJson{{"id", 1}, {"sampleRate", 16000}}));
  auto config = audio.built_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->channels, 1);
  EXPECT_EQ(config->sample_rate, 16000u);
  EXPECT_EQ(config->format, platform::SampleFormat::f32);
  EXPECT_STREQ(config->stream_name, "Murvo dictation microphone");
  EXPECT_TRUE(audio.input_playing());

  // 10 ms blocks: the fourth makes 40 ms, and all of it goes out as batch 1
  std::vector<float> sent;
  auto deliver = [&](std::size_t frames) {
    auto block = ramp(sent.size(), frames);
    sent.insert(sent.end(), block.begin(), block.end());
    ASSERT_TRUE(audio.deliver_input(block, 1));
  };
  for (int i = 0; i < 3; ++i) deliver(160);
  EXPECT_TRUE(events_named(shell, "murvo:microphone-audio").empty()) << "30 ms is not a batch yet";
  deliver(160);
  // uneven blocks: a batch is whatever waits once 640 frames do
  deliver(300);
  deliver(300);
  deliver(300);
  auto batches = events_named(shell, "murvo:microphone-audio");
  ASSERT_EQ(batches.size(), 2u);
  std::vector<float> heard;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    EXPECT_EQ(batches[i].target, "") << "to every window";
    ASSERT_EQ(batches[i].payload.size(), 3u);
    EXPECT_EQ(batches[i].payload["id"], 1);
    EXPECT_EQ(batches[i].payload["seq"], static_cast<int>(i + 1));
    auto samples = decode_samples(batches[i].payload["samples"]);
    EXPECT_EQ(samples.size(), i == 0 ? 640u : 900u);
    heard.insert(heard.end(), samples.begin(), samples.end());
  }
  deliver(100);

  auto drained = murvo_microphone_drain(f.app, 1);
  ASSERT_TRUE(drained) << drained.error();
  EXPECT_EQ((*drained)["seq"], 2);
  auto rest = decode_samples((*drained)["samples"]);
  heard.insert(heard.end(), rest.begin(), rest.end());
  expect_same_bits(heard, sent);

  // drained samples do not come again, neither in a batch nor in the next drain
  EXPECT_EQ(murvo_microphone_drain(f.app, 1), (OJson{{"seq", 2}, {"samples", ""}}));
  deliver(600);
  EXPECT_EQ(events_named(shell, "murvo:microphone-audio").size(), 2u);
  drained = murvo_microphone_drain(f.app, 1);
  ASSERT_TRUE(drained);
  expect_same_bits(decode_samples((*drained)["samples"]), std::vector<float>(sent.end() - 600, sent.end()));

  EXPECT_EQ(murvo_microphone_close(f.app, 1), OJson(nullptr));
  EXPECT_FALSE(audio.input_playing());
  EXPECT_EQ(count_of(audio.calls(), "release input"), 1u);
  EXPECT_FALSE(audio.deliver_input(ramp(0, 640), 1)) << "no callback after the close";
  EXPECT_EQ(murvo_microphone_drain(f.app, 1), CommandResult(std::unexpected(std::string("Microphone is not open."))));
  EXPECT_EQ(murvo_microphone_close(f.app, 1), OJson(nullptr)) << "closing twice is fine";
  EXPECT_EQ(events_named(shell, "murvo:microphone-ended").size(), 0u);
}

TEST(DictationMicrophone, OpenFailuresSayWhyAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    std::function<void(FakeApp&)> script;
    const char* error;
    bool stream_built;
  };
  const Case cases[] = {
      {"no default microphone",
       [](FakeApp& f) { f.fakes.audio->mic.device_error = "the audio server has no default source"; },
       "Could not open the microphone: no default microphone available", false},
      {"no audio host at all", [](FakeApp& f) { f.fakes.platform->audio.reset(); },
       "Could not open the microphone: no default microphone available", false},
      {"the stream is refused", [](FakeApp& f) { f.fakes.audio->mic.build_error = "Access denied"; },
       "Could not open the microphone: Access denied", false},
      {"the stream does not start",
       [](FakeApp& f) { f.fakes.audio->mic.play_error = std::string(platform::kStreamDeviceGone); },
       "Could not open the microphone: the device associated with the stream is no longer available", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp f;
    c.script(f);
    EXPECT_EQ(open_microphone(f.app), CommandResult(std::unexpected(std::string(c.error))));
    if (f.fakes.platform->audio) {
      auto& audio = *f.fakes.audio;
      EXPECT_EQ(count_of(audio.calls(), "release input"), c.stream_built ? 1u : 0u);
      EXPECT_FALSE(audio.input_playing());
    }
    EXPECT_FALSE(murvo_microphone_drain(f.app, 1));
    EXPECT_TRUE(f.fakes.shell->events_snapshot().empty());
  }
}

TEST(DictationMicrophone, AFailingStreamEndsItsCaptureAndLeavesTheOthers) {
  FakeApp f;
  auto& audio = *f.fakes.audio;
  auto& shell = *f.fakes.shell;
  ASSERT_EQ(open_microphone(f.app), (OJson{{"id", 1}, {"sampleRate", 16000}}));
  ASSERT_EQ(open_microphone(f.app), (OJson{{"id", 2}, {"sampleRate", 16000}}));  // the fake delivers to this one
  ASSERT_TRUE(audio.deliver_input(ramp(0, 200), 1));

  ASSERT_TRUE(audio.raise_input_error(std::string(platform::kDeviceNotAvailable)));
  auto ended = events_named(shell, "murvo:microphone-ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].payload,
            (OJson{{"id", 2},
                   {"error", "The requested device is no longer available. For example, it has been unplugged."}}));
  EXPECT_EQ(murvo_microphone_drain(f.app, 2), CommandResult(std::unexpected(std::string("Microphone is not open."))));
  // released natively, off the stream's own thread
  ASSERT_TRUE(eventually([&] { return count_of(audio.calls(), "release input") == 1; }));
  EXPECT_FALSE(audio.input_playing());
  EXPECT_EQ(murvo_microphone_close(f.app, 2), OJson(nullptr)) << "the page's close after the end is fine";

  auto first = murvo_microphone_drain(f.app, 1);
  EXPECT_EQ(first, (OJson{{"seq", 0}, {"samples", ""}})) << "the other capture is still open";
  ASSERT_EQ(open_microphone(f.app), (OJson{{"id", 3}, {"sampleRate", 16000}})) << "ids are not reused";
  EXPECT_EQ(murvo_microphone_close(f.app, 1), OJson(nullptr));
  EXPECT_EQ(murvo_microphone_close(f.app, 3), OJson(nullptr));
  EXPECT_EQ(count_of(audio.calls(), "release input"), 3u);
  EXPECT_EQ(events_named(shell, "murvo:microphone-ended").size(), 1u) << "a close is not an end";
}

TEST(DictationMicrophone, ThePageEndingOrQuittingClosesEveryCapture) {
  struct Case {
    const char* name;
    std::function<void(ClockedApp&)> end;
  };
  const Case cases[] = {
      {"the main page's process ends", [](ClockedApp& f) { f.fake.shell->end_page("main"); }},
      {"the app quits", [](ClockedApp& f) { exit_app(f.app, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedApp f;
    f.add_main();
    ASSERT_TRUE(setup_app(f.app));
    ASSERT_TRUE(open_microphone(f.app));
    ASSERT_TRUE(open_microphone(f.app));
    ASSERT_TRUE(f.fake.audio->input_playing());

    c.end(f);

    EXPECT_EQ(count_of(f.fake.audio->calls(), "release input"), 2u);
    EXPECT_FALSE(f.fake.audio->input_playing());
    for (std::int64_t id : {1, 2}) EXPECT_FALSE(murvo_microphone_drain(f.app, id)) << id;
  }
}

TEST(DictationMicrophone, TheCommandsAnswerThroughTheTable) {
  FakeApp f;
  auto call = [&](const char* cmd, OJson args) {
    Answer answer;
    dispatch_call(f.app, {"main", cmd, std::move(args)}, answer.responder());
    return answer.get();
  };
  EXPECT_EQ(call("murvo_microphone_open", OJson::object()), (OJson{{"id", 1}, {"sampleRate", 16000}}));
  EXPECT_EQ(call("murvo_microphone_drain", {{"id", 1}}), (OJson{{"seq", 0}, {"samples", ""}}));
  EXPECT_EQ(call("murvo_microphone_close", {{"id", 1}}), OJson(nullptr));
  EXPECT_EQ(call("murvo_microphone_drain", {{"id", 1}}),
            platform::Result<OJson>(std::unexpected(std::string("Microphone is not open."))));
  EXPECT_EQ(call("murvo_microphone_close", {{"id", 7}}), OJson(nullptr));
}

}  // namespace
}  // namespace murvo::testing
