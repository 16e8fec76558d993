#pragma once
// Simple fakes of the remaining needs. Each records its calls and can be told to fail.
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "fake/fake_tray_credentials.h"
#include "platform/platform.h"

namespace platform::fake {

class FakeClipboard final : public Clipboard {
 public:
  Result<std::string> read_text() override {
    std::lock_guard lock(mutex);
    log.push_back("read");
    if (read_error) return fail(*read_error);
    if (!text) return fail("The clipboard contents were not available in the requested format or the clipboard is empty.");
    return *text;
  }
  Outcome write_text(std::string_view t) override {
    std::lock_guard lock(mutex);
    log.push_back("write:" + std::string(t));
    if (write_error) return fail(*write_error);
    text = std::string(t);
    return {};
  }
  std::mutex mutex;
  std::optional<std::string> text;
  std::vector<std::string> log;
  std::optional<std::string> read_error, write_error;
};

class FakeKeys final : public KeySynth {
 public:
  Outcome press_control() override { return record("press Control"); }
  Outcome release_control() override { return record("release Control"); }
  Outcome click_char(char c) override {
    auto s = record(std::string("click ") + c);
    if (s && on_click) on_click(c);
    return s;
  }
  std::mutex mutex;
  std::vector<std::string> log;
  std::map<std::string, std::string> fail_on;  // log entry -> error
  std::function<void(char)> on_click;          // e.g. "click c" copies a scripted selection

 private:
  Outcome record(std::string entry) {
    std::lock_guard lock(mutex);
    log.push_back(entry);
    if (auto it = fail_on.find(entry); it != fail_on.end()) return fail(it->second);
    return {};
  }
};

class FakeShortcuts final : public GlobalShortcuts {
 public:
  Outcome register_shortcut(const Shortcut& s) override {
    std::lock_guard lock(mutex);
    log.push_back("register " + std::to_string(s.id));
    if (register_error) return fail(*register_error);
    for (const auto& r : registered)
      if (r == s) return fail("HotKey already registered");
    registered.push_back(s);
    return {};
  }
  Outcome unregister_shortcut(const Shortcut& s) override {
    std::lock_guard lock(mutex);
    log.push_back("unregister " + std::to_string(s.id));
    if (unregister_error) return fail(*unregister_error);
    std::erase(registered, s);
    return {};
  }
  void set_handler(std::function<void(const Shortcut&, ShortcutState)> h) override { handler = std::move(h); }
  void fire(const Shortcut& s, ShortcutState state) {
    if (handler) handler(s, state);
  }
  std::mutex mutex;
  std::vector<Shortcut> registered;
  std::vector<std::string> log;
  std::optional<std::string> register_error, unregister_error;
  std::function<void(const Shortcut&, ShortcutState)> handler;
};

struct FakeWindowInfo {
  std::optional<std::string> title;
  std::optional<std::string> process_path;
  bool activates = true;
};

class FakeForeground final : public Foreground {
 public:
  std::optional<NativeHandle> foreground_window() override {
    std::lock_guard lock(mutex);
    return front;
  }
  bool is_window(NativeHandle w) override {
    std::lock_guard lock(mutex);
    return windows.contains(w);
  }
  bool set_foreground(NativeHandle w) override {
    std::lock_guard lock(mutex);
    log.push_back("activate " + std::to_string(w));
    auto it = windows.find(w);
    if (it == windows.end() || !it->second.activates) return false;
    front = w;
    return true;
  }
  std::optional<std::string> window_title(NativeHandle w) override {
    std::lock_guard lock(mutex);
    auto it = windows.find(w);
    return it == windows.end() ? std::nullopt : it->second.title;
  }
  std::optional<std::string> window_process_path(NativeHandle w) override {
    std::lock_guard lock(mutex);
    auto it = windows.find(w);
    return it == windows.end() ? std::nullopt : it->second.process_path;
  }
  std::mutex mutex;
  std::optional<NativeHandle> front;
  std::map<NativeHandle, FakeWindowInfo> windows;
  std::vector<std::string> log;
};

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
