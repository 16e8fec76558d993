#pragma once
// Reads windows of the test's X display: find by title, map state, geometry, size hints.
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/wait_scale.h"

namespace murvo::testing {

struct XWindowInfo {
  unsigned long id = 0;
  std::string title;
  bool mapped = false;
  int x = 0, y = 0;  // root coordinates
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  std::optional<long> pid;
};

class XProbe {
 public:
  XProbe();
  ~XProbe();
  bool ok() const { return display_ != nullptr; }
  // Top-level client windows whose _NET_WM_NAME (or WM_NAME) equals the title.
  std::vector<XWindowInfo> find(const std::string& title);
  std::optional<XWindowInfo> find_one(const std::string& title) {
    auto all = find(title);
    if (all.empty()) return std::nullopt;
    for (auto& w : all)
      if (w.mapped) return w;
    return all.front();
  }
  // Asks the window manager to close the window, as the title bar's close button does.
  void request_close(unsigned long window);
  unsigned long active_window();
  // What the screen shows in this rectangle of root coordinates, 0xRRGGBB by rows; empty when it
  // cannot be read.
  std::vector<std::uint32_t> screen_pixels(int x, int y, int width, int height);
  // Whether a compositing manager runs on the screen (owns _NET_WM_CM_S0).
  bool composited();

 private:
  void* display_ = nullptr;
};

// Polls `pred` every 50 ms until it holds or the limit passes (a safety net for a hang: a busy
// machine takes many times longer than a quiet one).
template <class Pred>
bool eventually(Pred pred, int limit_ms = 30000) {
  struct timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (pred()) return true;
    struct timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >= limit_ms * WAIT_SCALE)
      return false;
    struct timespec ts{0, 50 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace murvo::testing
