#pragma once
// Fakes of the desktop text needs: clipboard, key synthesiser, global shortcuts, foreground.
// The window table is scripted; the synthesiser logs every keystroke and delivers the chords
// to the window in front ("click c" copies its scripted selection, "click v" pastes into it).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.h"
#include "platform/foreground.h"
#include "platform/global_shortcuts.h"
#include "platform/keyboard.h"

namespace platform::fake {

class FakeClipboard final : public Clipboard {
 public:
  Result<std::string> read_text() override {
    std::lock_guard lock(mutex);
    log.push_back("read");
    if (read_error) return fail(*read_error);
    if (!text) return fail("the clipboard holds no text");
    return *text;
  }
  Outcome write_text(std::string_view t) override {
    std::lock_guard lock(mutex);
    log.push_back("write:" + std::string(t));
    if (write_error) return fail(*write_error);
    text = std::string(t);
    ++change_count;
    return {};
  }
  std::uint64_t changes() override {
    std::lock_guard lock(mutex);
    return change_count;
  }
  // No time passes: a change already made answers at once; otherwise the scripted late copy, if
  // any, is what another program puts there during the wait.
  bool wait_for_change(std::uint64_t seen, std::chrono::milliseconds limit) override {
    std::lock_guard lock(mutex);
    if (change_count != seen) {
      log.push_back("changed already");
      return true;
    }
    log.push_back("wait for a change " + std::to_string(limit.count()) + " ms");
    if (!late_copy) return false;
    text = std::exchange(late_copy, std::nullopt);
    ++change_count;
    return true;
  }
  void store() override {
    std::lock_guard lock(mutex);
    log.push_back("store");
  }
  std::optional<std::string> current() {
    std::lock_guard lock(mutex);
    return text;
  }
  // Another program takes the clipboard.
  void set(std::optional<std::string> t) {
    std::lock_guard lock(mutex);
    text = std::move(t);
    ++change_count;
  }
  std::mutex mutex;
  std::optional<std::string> text;  // none: no text (empty, or an image only)
  std::vector<std::string> log;
  std::optional<std::string> read_error, write_error;
  std::optional<std::string> late_copy;
  std::uint64_t change_count = 0;
};

struct FakeWindowInfo {
  std::optional<std::string> title;
  std::optional<std::string> process_path;
  bool activates = true;                 // set_foreground succeeds
  std::optional<std::string> selection;  // what "click c" copies while it is in front
  std::vector<std::string> received;     // texts pasted into it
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
  void on_active_window_changed(std::function<void(NativeHandle)> h) override {
    std::lock_guard lock(mutex);
    active_handler = std::move(h);
  }
  // Test side: the user brings a window to the front (none: 0), as the desktop reports it.
  void user_activates(NativeHandle w) {
    std::function<void(NativeHandle)> h;
    {
      std::lock_guard lock(mutex);
      front = w == 0 ? std::nullopt : std::optional(w);
      h = active_handler;
    }
    if (h) h(w);
  }
  std::vector<std::string> received(NativeHandle w) {
    std::lock_guard lock(mutex);
    auto it = windows.find(w);
    return it == windows.end() ? std::vector<std::string>{} : it->second.received;
  }
  std::mutex mutex;
  std::optional<NativeHandle> front;
  std::map<NativeHandle, FakeWindowInfo> windows;
  std::vector<std::string> log;
  std::function<void(NativeHandle)> active_handler;
};

class FakeKeys final : public KeySynth {
 public:
  class Session final : public KeyInput {
   public:
    explicit Session(FakeKeys& keys) : keys_(keys) { keys_.record("open"); }
    ~Session() override { (void)keys_.record("close"); }
    Outcome press_control() override {
      auto r = keys_.record("press Control");
      if (r) control_down_ = true;
      return r;
    }
    Outcome release_control() override {
      auto r = keys_.record("release Control");
      if (r) control_down_ = false;
      return r;
    }
    Outcome click_char(char c) override {
      auto r = keys_.record(std::string("click ") + c);
      if (r && control_down_) keys_.deliver_chord(c);
      return r;
    }

   private:
    FakeKeys& keys_;
    bool control_down_ = false;
  };

  Result<std::unique_ptr<KeyInput>> create() override {
    {
      std::lock_guard lock(mutex);
      if (create_error) {
        log.push_back("create failed");
        return fail(*create_error);
      }
    }
    return std::unique_ptr<KeyInput>(std::make_unique<Session>(*this));
  }

  std::vector<std::string> log_snapshot() {
    std::lock_guard lock(mutex);
    return log;
  }

  std::mutex mutex;
  std::vector<std::string> log;
  std::optional<std::string> create_error;
  std::map<std::string, std::string> fail_on;  // log entry -> error
  std::set<std::string> throw_on;              // log entry -> the call throws (a task that ends abnormally)
  // Where Ctrl+C and Ctrl+V go: the window in front and the clipboard (wired by make_fake_platform).
  FakeForeground* foreground = nullptr;
  FakeClipboard* clipboard = nullptr;

 private:
  Outcome record(std::string entry) {
    std::lock_guard lock(mutex);
    log.push_back(entry);
    if (throw_on.contains(entry)) throw std::runtime_error("synthesiser crashed at " + entry);
    if (auto it = fail_on.find(entry); it != fail_on.end()) return fail(it->second);
    return {};
  }
  // Ctrl+C copies the front window's selection (nothing selected: the clipboard is left alone);
  // Ctrl+V pastes the clipboard text into the front window.
  void deliver_chord(char c) {
    if (foreground == nullptr || clipboard == nullptr) return;
    if (c == 'c') {
      std::optional<std::string> selection;
      {
        std::lock_guard lock(foreground->mutex);
        if (foreground->front)
          if (auto it = foreground->windows.find(*foreground->front); it != foreground->windows.end())
            selection = it->second.selection;
      }
      if (selection) clipboard->set(*selection);
    } else if (c == 'v') {
      auto text = clipboard->current();
      if (!text) return;
      std::lock_guard lock(foreground->mutex);
      if (foreground->front)
        if (auto it = foreground->windows.find(*foreground->front); it != foreground->windows.end())
          it->second.received.push_back(*text);
    }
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
  void set_handler(std::function<void(const Shortcut&, ShortcutState)> h) override {
    std::lock_guard lock(mutex);
    handler = std::move(h);
  }
  // Test side: a press or release of a combination, as the system reports it; only registered
  // combinations reach the handler, and a combination pressed while registered still reports its
  // release after it was unregistered, as the desktop service does.
  bool fire(const Shortcut& s, ShortcutState state) {
    std::function<void(const Shortcut&, ShortcutState)> h;
    {
      std::lock_guard lock(mutex);
      bool known = false;
      for (const auto& r : registered) known = known || r == s;
      auto down = std::ranges::find(held, s);
      if (state == ShortcutState::released && down != held.end()) {
        held.erase(down);
        known = true;
      } else if (known && state == ShortcutState::pressed && down == held.end()) {
        held.push_back(s);
      }
      if (!known) return false;
      h = handler;
    }
    if (h) h(s, state);
    return static_cast<bool>(h);
  }
  std::vector<Shortcut> registered_snapshot() {
    std::lock_guard lock(mutex);
    return registered;
  }
  std::mutex mutex;
  std::vector<Shortcut> registered;
  std::vector<Shortcut> held;
  std::vector<std::string> log;
  std::optional<std::string> register_error, unregister_error;
  std::function<void(const Shortcut&, ShortcutState)> handler;
};

}  // namespace platform::fake
