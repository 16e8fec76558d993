/*
 * Plays an audio host in memory, with the devices, streams and clients it hands out logging to it
 * and reading its scripts at call time, so the host must outlive them. Microphone blocks go from
 * deliver_input straight into the callback of the latest built stream, on the caller's thread.
 * Loopback packets instead wait in one queue, shared by the host and its clients, until a worker
 * waits, asks for the size and reads. Separate mutexes guard the log, the delivery of input and
 * the loopback queue, and the host's methods never take one while holding another.
 */
#pragma once
// Scripted audio host. The scripts (`mic`, `loopback`) are set before a capture starts; the
// test then plays the back end's part: it delivers microphone blocks as the library's stream
// thread would, and queues loopback packets. Every call is logged.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio.h"

namespace platform::fake {

class FakeAudioHost final : public AudioHost {
 public:
  // An unset error lets its step succeed; a set one makes that step fail with the text each time
  // it is called. A failing config is scripted by storing an error in the Result itself.
  struct MicScript {
    std::optional<std::string> device_error;  // no microphone, and why
    Result<InputConfig> config = InputConfig{2, 48000, SampleFormat::f32};
    std::optional<std::string> build_error, play_error;
  };
  struct LoopbackScript {
    std::optional<std::string> device_error, activate_error, format_error, initialize_error, start_error, stop_error;
    // Two channels of 32 bits make the 8 bytes of one frame.
    MixFormat format{8, 32, 2, 48000, SampleKind::floating};
  };
  MicScript mic;
  LoopbackScript loopback;

  Result<std::unique_ptr<InputDevice>> default_input_device() override {
    // Logged before the script is consulted, so calls() also shows the attempts that failed. The
    // other scripted steps keep this order.
    note("input device");
    if (mic.device_error) return fail(*mic.device_error);
    return std::unique_ptr<InputDevice>(std::make_unique<Device>(*this));
  }
  Result<std::unique_ptr<OutputDevice>> default_output_device() override {
    note("output device");
    if (loopback.device_error) return fail(*loopback.device_error);
    return std::unique_ptr<OutputDevice>(std::make_unique<Output>(*this));
  }

  // --- microphone, test side -----------------------------------------------------------------
  // Calls the playing stream's data callback; false when no stream plays.
  bool deliver_input(const void* data, std::size_t frames) {
    auto side = input_side();
    // Held while the callback runs, so a stream being destroyed on another thread waits for it.
    // The callback must not destroy its own stream or deliver again, as this mutex is not
    // recursive.
    std::lock_guard lock(side->delivery);
    if (!side->open || !side->playing || !side->callbacks.data) return false;
    side->callbacks.data(AudioBlock{data, frames});
    return true;
  }
  template <class T>
  bool deliver_input(const std::vector<T>& interleaved, std::size_t channels) {
    // 960 values in 2 channels are 480 frames; a remainder is dropped, and a channel count of zero
    // is taken as one.
    return deliver_input(interleaved.data(), interleaved.size() / (channels == 0 ? 1 : channels));
  }
  bool raise_input_error(const std::string& text) {
    auto side = input_side();
    std::lock_guard lock(side->delivery);
    // Unlike a data block, an error needs just an open stream, so it can arrive before play().
    if (!side->open || !side->callbacks.error) return false;
    side->callbacks.error(text);
    return true;
  }
  bool input_playing() {
    auto side = input_side();
    std::lock_guard lock(side->delivery);
    return side->open && side->playing;
  }
  // Runs inside every build of a microphone stream, on the opening thread: a test holds an open
  // there while it does something else.
  std::function<void()> on_build;

  // --- loopback, test side -------------------------------------------------------------------
  // A packet of whole frames; `announced_frames` makes the size query say something else.
  void push_packet(std::vector<std::uint8_t> bytes, std::optional<std::uint32_t> announced_frames = {}) {
    {
      std::lock_guard lock(loop_->mutex);
      loop_->packets.push_back({std::move(bytes), announced_frames});
    }
    // Notifying after the lock is released lets the woken worker take the mutex without blocking
    // on this thread.
    loop_->changed.notify_all();
  }
  // The next size query (or read) fails with `text`.
  void fail_loopback_query(std::string text) {
    {
      std::lock_guard lock(loop_->mutex);
      loop_->query_error = std::move(text);
    }
    loop_->changed.notify_all();
  }
  void fail_loopback_read(std::string text) {
    std::lock_guard lock(loop_->mutex);
    // No notification is needed: the wait does not look at read errors, and this one surfaces at
    // the next read_packet.
    loop_->read_error = std::move(text);
  }
  // Ends the worker's current wait at once, as a signal without a packet.
  void wake_loopback() {
    {
      std::lock_guard lock(loop_->mutex);
      // The flag stays set when nobody is waiting, so the next wait returns at once and clears it.
      loop_->woken = true;
    }
    loop_->changed.notify_all();
  }
  std::size_t packets_waiting() {
    std::lock_guard lock(loop_->mutex);
    return loop_->packets.size();
  }

  // The configuration of the latest stream built.
  std::optional<InputConfig> built_config() {
    std::lock_guard lock(log_mutex_);
    return built_;
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(log_mutex_);
    return log_;
  }

 private:
  // Owned jointly by the host and one stream. After the stream is gone the host may still hold it,
  // and open being false turns deliveries away.
  struct InputSide {
    std::mutex delivery;  // held while a callback runs
    InputCallbacks callbacks;
    bool open = false;
    bool playing = false;
  };
  struct Packet {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint32_t> announced_frames;
  };
  struct LoopbackSide {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Packet> packets;
    std::optional<std::string> query_error, read_error;
    bool woken = false;
    // Until initialize() stores the real alignment, one byte counts as one frame.
    std::uint16_t block_align = 1;
  };

  class Stream final : public InputStream {
   public:
    Stream(FakeAudioHost& host, std::shared_ptr<InputSide> side) : host_(host), side_(std::move(side)) {}
    ~Stream() override {
      // The callbacks are moved out under the lock but destroyed after it, so whatever they own is
      // released without the delivery mutex held.
      InputCallbacks gone;
      {
        std::lock_guard lock(side_->delivery);  // waits for a running callback
        side_->open = false;
        side_->playing = false;
        gone = std::move(side_->callbacks);
        side_->callbacks = {};
      }
      host_.note("release input");
    }
    Outcome play() override {
      host_.note("play input");
      // A scripted failure returns before playing is set, so deliver_input keeps answering false.
      if (host_.mic.play_error) return fail(*host_.mic.play_error);
      std::lock_guard lock(side_->delivery);
      side_->playing = true;
      return {};
    }

   private:
    FakeAudioHost& host_;
    std::shared_ptr<InputSide> side_;
  };

  class Device final : public InputDevice {
   public:
    explicit Device(FakeAudioHost& host) : host_(host) {}
    ~Device() override { host_.note("release input device"); }
    Result<InputConfig> default_input_config() override {
      host_.note("input config");
      return host_.mic.config;
    }
    Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                            InputCallbacks callbacks) override {
      host_.note("build input");
      // Runs before the build error is read and before the new side is installed, so the hook can
      // still script a failure and deliveries still reach the previous stream.
      if (host_.on_build) host_.on_build();
      // Recorded ahead of the error check, so a refused build leaves its configuration too.
      host_.remember_config(config);
      if (host_.mic.build_error) return fail(*host_.mic.build_error);
      auto side = std::make_shared<InputSide>();
      side->callbacks = std::move(callbacks);
      side->open = true;
      // Replaces the previous side: an older stream keeps its own, but the host no longer delivers
      // to it.
      host_.set_input_side(side);
      return std::unique_ptr<InputStream>(std::make_unique<Stream>(host_, side));
    }

   private:
    FakeAudioHost& host_;
  };

  class Client final : public LoopbackClient {
   public:
    Client(FakeAudioHost& host, std::shared_ptr<LoopbackSide> side) : host_(host), side_(std::move(side)) {}
    ~Client() override { host_.note("release loopback"); }
    Result<MixFormat> mix_format() override {
      host_.note("mix format");
      if (host_.loopback.format_error) return fail(*host_.loopback.format_error);
      return host_.loopback.format;
    }
    Outcome initialize(const MixFormat& format) override {
      host_.note("initialize loopback");
      if (host_.loopback.initialize_error) return fail(*host_.loopback.initialize_error);
      std::lock_guard lock(side_->mutex);
      // Zero becomes one because packet sizes are divided by this value.
      side_->block_align = format.block_align == 0 ? 1 : format.block_align;
      return {};
    }
    Outcome start() override {
      host_.note("start loopback");
      if (host_.loopback.start_error) return fail(*host_.loopback.start_error);
      return {};
    }
    bool wait_for_packet(std::chrono::milliseconds limit) override {
      std::unique_lock lock(side_->mutex);
      side_->changed.wait_for(lock, limit,
                              [&] { return !side_->packets.empty() || side_->query_error || side_->woken; });
      // Only the wake flag is used up here. A queued packet or a pending query error makes further
      // waits return at once until it is taken; false means the limit passed with nothing to
      // report.
      bool signalled = !side_->packets.empty() || side_->query_error || side_->woken;
      side_->woken = false;
      return signalled;
    }
    Result<std::uint32_t> next_packet_frames() override {
      std::lock_guard lock(side_->mutex);
      // The exchange makes the error fire once, ahead of any queued packets, which stay in place
      // for the next query.
      if (side_->query_error) return fail(*std::exchange(side_->query_error, std::nullopt));
      if (side_->packets.empty()) return 0u;
      const Packet& p = side_->packets.front();
      // 3840 bytes at 8 bytes per frame give 480 frames, unless the packet announces another
      // number.
      return p.announced_frames ? *p.announced_frames : static_cast<std::uint32_t>(p.bytes.size() / side_->block_align);
    }
    Result<std::uint32_t> read_packet(std::span<std::uint8_t> buffer) override {
      std::lock_guard lock(side_->mutex);
      if (side_->read_error) return fail(*std::exchange(side_->read_error, std::nullopt));
      if (side_->packets.empty()) return 0u;
      Packet p = std::move(side_->packets.front());
      // The packet leaves the queue before the size check, so a buffer that is too short loses it.
      // If a 480-frame packet announces 100 frames, an 800-byte buffer fails with "got 100 frames,
      // expected at least 480 frames".
      side_->packets.pop_front();
      auto frames = static_cast<std::uint32_t>(p.bytes.size() / side_->block_align);
      if (buffer.size() < p.bytes.size())
        return fail("Wrong length of data, got " + std::to_string(buffer.size() / side_->block_align) +
                    " frames, expected at least " + std::to_string(frames) + " frames");
      std::memcpy(buffer.data(), p.bytes.data(), p.bytes.size());
      return frames;
    }
    Outcome stop() override {
      host_.note("stop loopback");
      if (host_.loopback.stop_error) return fail(*host_.loopback.stop_error);
      return {};
    }

   private:
    FakeAudioHost& host_;
    std::shared_ptr<LoopbackSide> side_;
  };

  class Output final : public OutputDevice {
   public:
    explicit Output(FakeAudioHost& host) : host_(host) {}
    ~Output() override { host_.note("release output device"); }
    Result<std::unique_ptr<LoopbackClient>> activate_loopback() override {
      host_.note("activate loopback");
      if (host_.loopback.activate_error) return fail(*host_.loopback.activate_error);
      // Each client gets the same queue, so packets pushed before activation are waiting for it.
      return std::unique_ptr<LoopbackClient>(std::make_unique<Client>(host_, host_.loop_));
    }

   private:
    FakeAudioHost& host_;
  };

  void note(std::string entry) {
    std::lock_guard lock(log_mutex_);
    log_.push_back(std::move(entry));
  }
  void remember_config(const InputConfig& config) {
    std::lock_guard lock(log_mutex_);
    built_ = config;
  }
  // Returns a shared copy, so the side survives a delivery even if another build replaces it
  // meanwhile.
  std::shared_ptr<InputSide> input_side() {
    std::lock_guard lock(log_mutex_);
    return input_;
  }
  void set_input_side(std::shared_ptr<InputSide> side) {
    std::lock_guard lock(log_mutex_);
    input_ = std::move(side);
  }

  // Guards the log, the last configuration and the input_ pointer, but not the scripts.
  std::mutex log_mutex_;
  std::vector<std::string> log_;
  std::optional<InputConfig> built_;
  // Starts as a closed side rather than null, so deliveries before the first build simply return
  // false.
  std::shared_ptr<InputSide> input_ = std::make_shared<InputSide>();
  std::shared_ptr<LoopbackSide> loop_ = std::make_shared<LoopbackSide>();
};

}  // namespace platform::fake
