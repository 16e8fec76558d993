#pragma once
// How long a window waits before it loads its page again once its web process has ended. A
// process that dies at every load would otherwise be restarted back to back, and each start
// warms up the microphone (a Bluetooth headset flips into its headset profile every time).
#include <algorithm>
#include <chrono>

namespace platform::linux_backend {

inline constexpr std::chrono::seconds kQuickDeath{10};  // a page that died sooner waits
inline constexpr std::chrono::seconds kLongLife{60};    // a page that lived this long starts over
inline constexpr std::chrono::seconds kFirstPause{1};
inline constexpr std::chrono::seconds kLongestPause{60};

struct ReloadBackoff {
  std::chrono::seconds wait{0};            // before this load
  std::chrono::seconds next{kFirstPause};  // what the next quick death waits
};

// `lived`: from the page's load to its process's end; `next`: what the last call handed back.
constexpr ReloadBackoff reload_backoff(std::chrono::milliseconds lived, std::chrono::seconds next) {
  if (lived >= kLongLife) return {std::chrono::seconds{0}, kFirstPause};
  if (lived >= kQuickDeath) return {std::chrono::seconds{0}, next};
  return {next, std::min(next * 2, kLongestPause)};
}

}  // namespace platform::linux_backend
