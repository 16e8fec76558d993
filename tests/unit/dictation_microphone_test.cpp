// The dictation microphone in the core: the page opens it, hears its samples as numbered 40 ms
// events, drains what is left when the dictation stops and closes it; a failing stream, the end of
// the page that opened it (a reload, its process's end) and quitting close it natively. Only that
// page hears of it.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/run.h"
#include "app_fixture.h"
#include "common/base64.h"
#include "tray_windows_fixture.h"
#include "windows/windows.h"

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

// The first page load of "main", the window the page's dictation runs in.
const CallingPage kMainPage{"main", 1};

CommandResult open_microphone(App& app, const CallingPage& caller = kMainPage) {
  std::optional<CommandResult> result;
  murvo_microphone_open(app, caller, [&](CommandResult r) { result = std::move(r); });
  EXPECT_TRUE(result.has_value()) << "the open answers before it returns";
  return result.value_or(std::unexpected(std::string("no answer")));
}

// An app whose main window shows its first page.
struct MicApp : FakeApp {
  MicApp() { (void)fakes.shell->create_window(platform::WindowOptions{.label = "main"}); }
};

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
  MicApp f;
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
    EXPECT_EQ(batches[i].target, "main") << "to the opening window";
    EXPECT_EQ(batches[i].page, 1u) << "and its page load";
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
    std::function<void(MicApp&)> script;
    const char* error;
    bool stream_built;
  };
  const Case cases[] = {
      {"no default microphone",
       [](MicApp& f) { f.fakes.audio->mic.device_error = "the audio server has no default source"; },
       "Could not open the microphone: no default microphone available", false},
      {"no audio host at all", [](MicApp& f) { f.fakes.platform->audio.reset(); },
       "Could not open the microphone: no default microphone available", false},
      {"the stream is refused", [](MicApp& f) { f.fakes.audio->mic.build_error = "Access denied"; },
       "Could not open the microphone: Access denied", false},
      {"the stream does not start",
       [](MicApp& f) { f.fakes.audio->mic.play_error = std::string(platform::kStreamDeviceGone); },
       "Could not open the microphone: the device associated with the stream is no longer available", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MicApp f;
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
  MicApp f;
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
  EXPECT_EQ(ended[0].target, "main");
  EXPECT_EQ(ended[0].page, 1u);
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

// The captures one page opened close with that page, whichever way it ends; another window's
// and the window's next page's stay open. Only the main page's end also ends its dictation's
// tray blink.
TEST(DictationMicrophone, APageEndClosesTheCapturesItOpenedAndNoOthers) {
  const CallingPage indicator_page{std::string(INDICATOR_LABEL), 1};
  struct Case {
    const char* name;
    std::function<void(ClockedApp&)> end;
    std::vector<std::int64_t> closed;  // of 1, 2 (main's page), 3 (the indicator's page)
    bool blinking;
  };
  const Case cases[] = {
      {"the main page reloads or its process ends",
       [](ClockedApp& f) { f.fake.shell->end_page("main"); },
       {1, 2},
       false},
      {"the indicator's page ends", [](ClockedApp& f) { f.fake.shell->end_page(INDICATOR_LABEL); }, {3}, true},
      {"the indicator window is destroyed",
       [](ClockedApp& f) { f.fake.shell->destroy_window(INDICATOR_LABEL); },
       {3},
       true},
      {"the app quits", [](ClockedApp& f) { exit_app(f.app, 0); }, {1, 2, 3}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedApp f;
    f.add_main();
    ASSERT_TRUE(setup_app(f.app));
    ASSERT_TRUE(open_microphone(f.app));
    ASSERT_TRUE(open_microphone(f.app));
    ASSERT_TRUE(open_microphone(f.app, indicator_page));
    ASSERT_TRUE(murvo_set_tray_recording(f.app, *f.app.tray_blink, f.app.tray_blink, true));

    c.end(f);

    EXPECT_EQ(count_of(f.fake.audio->calls(), "release input"), c.closed.size());
    for (std::int64_t id : {1, 2, 3}) {
      bool closed = std::ranges::find(c.closed, id) != c.closed.end();
      EXPECT_EQ(murvo_microphone_drain(f.app, id).has_value(), !closed) << id;
    }
    std::lock_guard lock(f.app.tray_blink->mutex);
    EXPECT_EQ(f.app.tray_blink->recording, c.blinking);
  }

  // A late second word of a page's end (the process's end, then the next load's commit) leaves
  // what the next page opened.
  ClockedApp f;
  f.add_main();
  ASSERT_TRUE(setup_app(f.app));
  ASSERT_TRUE(open_microphone(f.app));
  f.fake.shell->end_page("main");
  ASSERT_EQ(open_microphone(f.app, {"main", 2}), (OJson{{"id", 2}, {"sampleRate", 16000}}));
  forget_dead_page(f.app, "main", 1);
  EXPECT_TRUE(murvo_microphone_drain(f.app, 2));
  EXPECT_TRUE(f.fake.audio->input_playing());
}

// A page that ends while its open is still under way gets no capture: refused at once when it
// had already ended, closed as soon as the stream is built otherwise. Nothing is emitted.
TEST(DictationMicrophone, AnOpenWhosePageEndedMeanwhileLeavesNothingOpen) {
  struct Case {
    const char* name;
    bool end_while_building;
    std::size_t built;
  };
  const Case cases[] = {
      {"the page had ended before the call ran", false, 0},
      {"the page ends while the stream is being built", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClockedApp f;
    f.add_main();
    ASSERT_TRUE(setup_app(f.app));
    auto& audio = *f.fake.audio;
    std::promise<void> building, release;
    auto released = release.get_future().share();
    audio.on_build = [&building, released] {
      building.set_value();
      released.wait();
    };
    if (!c.end_while_building) {
      f.fake.shell->end_page("main");
      release.set_value();
    }
    std::promise<CommandResult> answer;
    std::thread opener([&] { murvo_microphone_open(f.app, kMainPage, [&](CommandResult r) { answer.set_value(r); }); });
    if (c.end_while_building) {
      building.get_future().wait();
      f.fake.shell->end_page("main");  // on the UI thread, while the worker builds
      release.set_value();
    }
    opener.join();

    EXPECT_EQ(answer.get_future().get(), CommandResult(std::unexpected(std::string(
                                             "Could not open the microphone: the page that asked for it has ended"))));
    EXPECT_EQ(count_of(audio.calls(), "build input"), c.built);
    EXPECT_EQ(count_of(audio.calls(), "release input"), c.built);
    EXPECT_FALSE(audio.input_playing());
    EXPECT_FALSE(audio.deliver_input(ramp(0, 640), 1)) << "no callback after the close";
    EXPECT_FALSE(murvo_microphone_drain(f.app, 1));
    EXPECT_TRUE(events_named(*f.fake.shell, "murvo:microphone-audio").empty());
    EXPECT_TRUE(events_named(*f.fake.shell, "murvo:microphone-ended").empty());
    audio.on_build = nullptr;
    EXPECT_TRUE(open_microphone(f.app, {"main", 2})) << "the next page opens as usual";
    EXPECT_TRUE(audio.input_playing());
  }
}

// Batches and the end go to the window and page load that opened the capture: not to every
// window, and not to the window's next page once that one shows.
TEST(DictationMicrophone, EventsGoToTheOpeningPageAlone) {
  MicApp f;
  auto& shell = *f.fakes.shell;
  auto& audio = *f.fakes.audio;
  (void)shell.create_window(platform::WindowOptions{.label = std::string(PREVIEW_LABEL)});
  shell.end_page(PREVIEW_LABEL);  // the preview shows its second load
  const CallingPage preview_page{std::string(PREVIEW_LABEL), 2};
  ASSERT_EQ(open_microphone(f.app, preview_page), (OJson{{"id", 1}, {"sampleRate", 16000}}));
  ASSERT_TRUE(audio.deliver_input(ramp(0, 1280), 1));
  ASSERT_TRUE(audio.raise_input_error(std::string(platform::kDeviceNotAvailable)));

  auto events = shell.events_snapshot();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "murvo:microphone-audio");
  EXPECT_EQ(events[1].event, "murvo:microphone-ended");
  for (const auto& e : events) {
    EXPECT_EQ(e.target, PREVIEW_LABEL) << e.event;
    EXPECT_EQ(e.page, 2u) << e.event;
  }
}

TEST(DictationMicrophone, TheCommandsAnswerThroughTheTable) {
  MicApp f;
  auto call = [&](const char* cmd, OJson args, std::uint64_t page = 1) {
    Answer answer;
    dispatch_call(f.app, {"main", cmd, std::move(args), page}, answer.responder());
    return answer.get();
  };
  // the call's page reaches the open: a call from a page no longer shown opens nothing
  f.fakes.shell->end_page("main");
  EXPECT_EQ(call("murvo_microphone_open", OJson::object(), 1),
            platform::Result<OJson>(
                std::unexpected(std::string("Could not open the microphone: the page that asked for it has ended"))));
  EXPECT_EQ(count_of(f.fakes.audio->calls(), "build input"), 0u);
  EXPECT_EQ(call("murvo_microphone_open", OJson::object(), 2), (OJson{{"id", 1}, {"sampleRate", 16000}}));
  EXPECT_EQ(call("murvo_microphone_drain", {{"id", 1}}), (OJson{{"seq", 0}, {"samples", ""}}));
  EXPECT_EQ(call("murvo_microphone_close", {{"id", 1}}), OJson(nullptr));
  EXPECT_EQ(call("murvo_microphone_drain", {{"id", 1}}),
            platform::Result<OJson>(std::unexpected(std::string("Microphone is not open."))));
  EXPECT_EQ(call("murvo_microphone_close", {{"id", 7}}), OJson(nullptr));
}

}  // namespace
}  // namespace murvo::testing
