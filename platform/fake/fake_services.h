#pragma once
// Simple fakes of the remaining needs. Each records its calls and can be told to fail.
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "fake/fake_desktop_text.h"
#include "fake/fake_tray_credentials.h"
#include "platform/platform.h"

namespace platform::fake {

class FakeAutostart final : public Autostart {
 public:
  Result<bool> is_enabled() override { return enabled; }
  Outcome enable() override {
    enabled = true;
    return {};
  }
  Outcome disable() override {
    enabled = false;
    return {};
  }
  bool enabled = false;
};

class FakePaths final : public Paths {
 public:
  Result<std::filesystem::path> app_data_dir() override {
    if (error) return fail(*error);
    return root / "com.murvo.desktop";
  }
  Result<std::filesystem::path> local_data_dir() override { return app_data_dir(); }
  Result<std::filesystem::path> executable_path() override { return root / "murvo"; }
  std::filesystem::path root = std::filesystem::temp_directory_path();
  std::optional<std::string> error;
};

// Streams are driven by the test through the stored callbacks.
class FakeAudioStream final : public AudioStream {
 public:
  explicit FakeAudioStream(std::function<void()> on_close) : on_close_(std::move(on_close)) {}
  ~FakeAudioStream() override {
    if (on_close_) on_close_();
  }

 private:
  std::function<void()> on_close_;
};

class FakeAudioHost final : public AudioHost {
 public:
  Result<std::unique_ptr<AudioStream>> open_input(AudioCallbacks cb) override { return open(cb, input, input_error); }
  Result<std::unique_ptr<AudioStream>> open_loopback(AudioCallbacks cb) override {
    return open(cb, loopback, loopback_error);
  }
  struct Slot {
    AudioCallbacks callbacks;
    bool open = false;
  };
  std::mutex mutex;
  Slot input, loopback;
  std::optional<std::string> input_error, loopback_error;

 private:
  Result<std::unique_ptr<AudioStream>> open(AudioCallbacks& cb, Slot& slot, std::optional<std::string>& error) {
    std::lock_guard lock(mutex);
    if (error) return fail(*error);
    slot.callbacks = std::move(cb);
    slot.open = true;
    return std::unique_ptr<AudioStream>(std::make_unique<FakeAudioStream>([this, &slot] {
      std::lock_guard l(mutex);
      slot.open = false;
    }));
  }
};

}  // namespace platform::fake
