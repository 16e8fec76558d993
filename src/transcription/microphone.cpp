#include "transcription/microphone.h"

#include <bit>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/commands.h"
#include "common/base64.h"

namespace murvo {

struct MicrophoneCapture {
  MicrophoneCapture(std::int64_t id, CallingPage owner) : id(id), owner(std::move(owner)) {}
  const std::int64_t id;
  const CallingPage owner;     // the page load that reads it
  std::mutex mutex;            // guards the fields below, never held across an emit
  std::vector<float> pending;  // captured, not yet emitted
  std::int64_t seq = 0;        // of the last batch emitted
  bool live = false;           // the page has the id: batches may go out
  bool ended = false;          // the stream failed
  std::string error;
};

namespace {

constexpr const char* kOpenError = "Could not open the microphone: ";
constexpr const char* kNotOpen = "Microphone is not open.";
constexpr const char* kPageGone = "the page that asked for it has ended";

// Float32 little-endian, as the page reads them.
std::string encode_samples(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 4);
  for (float sample : samples) {
    auto bits = std::bit_cast<std::uint32_t>(sample);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return base64_encode(bytes);
}

// On the back end's thread, one block at a time.
void on_block(MicrophoneCapture& capture, platform::Shell& shell, const platform::AudioBlock& block) {
  std::vector<float> batch;
  std::int64_t seq = 0;
  {
    std::lock_guard lock(capture.mutex);
    if (block.data != nullptr) {
      const auto* samples = static_cast<const float*>(block.data);
      capture.pending.insert(capture.pending.end(), samples, samples + block.frames);
    }
    if (!capture.live || capture.ended || capture.pending.size() < kMicrophoneBatchFrames) return;
    batch = std::exchange(capture.pending, {});
    seq = ++capture.seq;
  }
  shell.emit_to_page(capture.owner.window, capture.owner.page, kMicrophoneAudioEvent,
                     Json{{"id", capture.id}, {"seq", seq}, {"samples", encode_samples(batch)}});
}

std::unique_ptr<platform::InputStream> take_stream(DictationMicrophones& mics, std::int64_t id) {
  std::lock_guard lock(mics.mutex);
  auto it = mics.open.find(id);
  if (it == mics.open.end()) return nullptr;
  auto stream = std::move(it->second.stream);
  mics.open.erase(it);
  return stream;
}

// The stream has failed: the page hears of it and the capture is released on a worker, since
// the failing stream's own thread cannot wait for itself.
void end_capture(App& app, const std::shared_ptr<DictationMicrophones>& mics, const MicrophoneCapture& capture,
                 const std::string& error) {
  app.shell().emit_to_page(capture.owner.window, capture.owner.page, kMicrophoneEndedEvent,
                           Json{{"id", capture.id}, {"error", error}});
  app.runtime.spawn([weak = std::weak_ptr(mics), id = capture.id] {
    if (auto held = weak.lock()) take_stream(*held, id).reset();
  });
}

struct CloseMicrophonesBeforeExit {
  App* app;
  void operator()() const { close_all_microphones(*app); }
};

void register_exit_job(App& app) { add_before_exit_once(app, CloseMicrophonesBeforeExit{&app}); }

}  // namespace

void murvo_microphone_open(App& app, const CallingPage& caller, CommandReply done) {
  auto found = app.platform.audio ? app.platform.audio->default_input_device() : platform::fail("no audio host");
  if (!found) {
    std::fprintf(stderr, "microphone: %s; no microphone\n", found.error().c_str());
    return done(std::unexpected(std::string(kOpenError) + "no default microphone available"));
  }
  std::unique_ptr<platform::InputDevice> device = std::move(*found);
  register_exit_job(app);

  // Windows stay allocated once made: the pointer outlives the open, and its page number is an
  // atomic that any thread may read.
  platform::Window* window = app.shell().window(caller.window);
  auto page_gone = [&] { return window == nullptr || window->page() != caller.page; };
  if (page_gone()) return done(std::unexpected(std::string(kOpenError) + kPageGone));

  std::shared_ptr<DictationMicrophones> mics = app.microphones;
  std::int64_t id;
  {
    std::lock_guard lock(mics->mutex);
    id = ++mics->last_id;
  }
  auto capture = std::make_shared<MicrophoneCapture>(id, caller);
  platform::InputCallbacks callbacks;
  callbacks.data = [capture, shell = &app.shell()](const platform::AudioBlock& block) {
    on_block(*capture, *shell, block);
  };
  callbacks.error = [capture, app = &app, weak = std::weak_ptr(mics)](const std::string& error) {
    bool was_live;
    {
      std::lock_guard lock(capture->mutex);
      if (capture->ended) return;
      capture->ended = true;
      capture->error = error;
      was_live = capture->live;
    }
    // Before the page has the id, the opening call reports the failure itself.
    if (auto held = weak.lock(); held && was_live) end_capture(*app, held, *capture, error);
  };

  platform::InputConfig config{1, kMicrophoneRateHz, platform::SampleFormat::f32, kMicrophoneStreamName};
  auto built = device->build_input_stream(config, std::move(callbacks));
  if (!built) return done(std::unexpected(kOpenError + built.error()));
  std::unique_ptr<platform::InputStream> stream = std::move(*built);
  if (auto played = stream->play(); !played) {
    stream.reset();
    return done(std::unexpected(kOpenError + played.error()));
  }
  // The page may have ended while the stream was being built. Its end takes the table's lock
  // after the window's number moved on, so a capture is either refused here or found there.
  {
    std::lock_guard lock(mics->mutex);
    if (!page_gone()) mics->open.emplace(id, DictationMicrophones::Open{capture, std::move(stream)});
  }
  if (stream) {
    stream.reset();  // returns once no callback runs
    return done(std::unexpected(std::string(kOpenError) + kPageGone));
  }
  // The answer first: the shell delivers in order, so the page knows the id before its batches.
  done(Json{{"id", id}, {"sampleRate", kMicrophoneRateHz}});
  std::string error;
  {
    std::lock_guard lock(capture->mutex);
    capture->live = true;
    if (capture->ended) error = capture->error;
  }
  if (!error.empty()) end_capture(app, mics, *capture, error);
}

CommandResult murvo_microphone_drain(App& app, std::int64_t id) {
  std::shared_ptr<MicrophoneCapture> capture;
  {
    std::lock_guard lock(app.microphones->mutex);
    auto it = app.microphones->open.find(id);
    if (it != app.microphones->open.end()) capture = it->second.capture;
  }
  if (!capture) return std::unexpected(std::string(kNotOpen));
  std::vector<float> rest;
  std::int64_t seq;
  {
    std::lock_guard lock(capture->mutex);
    if (capture->ended) return std::unexpected(std::string(kNotOpen));
    rest = std::exchange(capture->pending, {});
    seq = capture->seq;
  }
  return Json{{"seq", seq}, {"samples", encode_samples(rest)}};
}

CommandResult murvo_microphone_close(App& app, std::int64_t id) {
  take_stream(*app.microphones, id).reset();  // returns once no callback runs
  return Json(nullptr);
}

void close_page_microphones(App& app, std::string_view window, std::uint64_t page) {
  std::vector<std::unique_ptr<platform::InputStream>> streams;
  {
    std::lock_guard lock(app.microphones->mutex);
    auto& open = app.microphones->open;
    for (auto it = open.begin(); it != open.end();) {
      const CallingPage& owner = it->second.capture->owner;
      if (owner.window == window && owner.page == page) {
        streams.push_back(std::move(it->second.stream));
        it = open.erase(it);
      } else {
        ++it;
      }
    }
  }
  streams.clear();
}

void close_all_microphones(App& app) {
  std::map<std::int64_t, DictationMicrophones::Open> open;
  {
    std::lock_guard lock(app.microphones->mutex);
    open.swap(app.microphones->open);
  }
  open.clear();
}

}  // namespace murvo
