#pragma once
// An App on the fake platform with a virtual clock for the blink and auto-hide timers.
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "app/app.h"
#include "fake/fake_platform.h"

namespace murvo::testing {

// Timers that fire only when the test advances the clock, in due order (ties in order of arming).
class VirtualTimers final : public Timers {
 public:
  void after(std::chrono::milliseconds ms, std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    pending_.push_back({now_ + ms, next_seq_++, std::move(task)});
  }
  // Moves the clock to `t` (from the start), firing every timer due by then, including those
  // armed by the ones fired.
  void advance_to(std::chrono::milliseconds t) {
    for (;;) {
      Pending next;
      {
        std::lock_guard lock(mutex_);
        auto it = std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
          return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (it == pending_.end() || it->due > t) {
          now_ = std::max(now_, t);
          return;
        }
        next = std::move(*it);
        pending_.erase(it);
        now_ = next.due;
      }
      next.task();
    }
  }
  void advance(std::chrono::milliseconds d) { advance_to(now() + d); }
  std::chrono::milliseconds now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

 private:
  struct Pending {
    std::chrono::milliseconds due{0};
    std::uint64_t seq = 0;
    std::function<void()> task;
  };
  mutable std::mutex mutex_;
  std::chrono::milliseconds now_{0};
  std::uint64_t next_seq_ = 0;
  std::vector<Pending> pending_;
};

inline std::vector<std::uint8_t> test_window_icon() {
  std::vector<std::uint8_t> icon(32 * 32 * 4, 0);
  for (std::size_t i = 0; i < icon.size(); i += 4) icon[i] = 0x42, icon[i + 3] = 255;
  return icon;
}

struct ClockedApp {
  platform::fake::FakePlatform fake = platform::fake::make_fake_platform();
  Context context = [] {
    Context c;
    c.icon_rgba = test_window_icon();
    c.main_window.label = "main";
    c.main_window.title = "Murvo — Voice Typing";
    return c;
  }();
  Runtime runtime{1, 1};
  VirtualTimers timers;
  App app{*fake.platform, context, runtime};

  ClockedApp() { app.timers = &timers; }
  platform::fake::FakeWindow* add_main(bool visible = true) {
    auto o = context.main_window;
    o.visible = visible;
    (void)fake.shell->create_window(o);
    return fake.shell->fake_window("main");
  }
};

}  // namespace murvo::testing
