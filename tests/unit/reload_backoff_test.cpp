// A window whose web process keeps dying soon after its page loads waits longer before each new
// load; a page that lived a while is loaded again at once.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "linux/reload_backoff.h"

namespace platform::linux_backend {
namespace {

using namespace std::chrono_literals;

struct Death {
  std::chrono::milliseconds lived;
  std::chrono::seconds wait;
};

struct Story {
  const char* name;
  std::vector<Death> deaths;  // one window's, in order
};

TEST(ReloadBackoff, WaitsGrowForAPageThatDiesSoonAndStartOverAfterALongLife) {
  const Story stories[] = {
      {"a page that lived long is loaded again at once", {{5min, 0s}, {90s, 0s}, {60s, 0s}}},
      {"a page that dies at every load waits 1 s, doubling up to 60 s",
       {{2s, 1s}, {1s, 2s}, {3s, 4s}, {0ms, 8s}, {9s, 16s}, {1s, 32s}, {1s, 60s}, {1s, 60s}}},
      {"the first quick death after a long life waits 1 s", {{10min, 0s}, {500ms, 1s}, {500ms, 2s}}},
      {"a life of 10 s to 60 s is loaded at once and keeps the doubling where it was",
       {{1s, 1s}, {1s, 2s}, {10s, 0s}, {59'999ms, 0s}, {1s, 4s}, {30s, 0s}, {9'999ms, 8s}}},
      {"a life of 60 s starts over", {{1s, 1s}, {1s, 2s}, {1s, 4s}, {60s, 0s}, {1s, 1s}, {1s, 2s}}},
      {"the longest wait holds through a middle life",
       {{1s, 1s}, {1s, 2s}, {1s, 4s}, {1s, 8s}, {1s, 16s}, {1s, 32s}, {1s, 60s}, {20s, 0s}, {1s, 60s}}},
  };
  for (const auto& story : stories) {
    SCOPED_TRACE(story.name);
    std::chrono::seconds next = kFirstPause;
    for (std::size_t i = 0; i < story.deaths.size(); ++i) {
      auto backoff = reload_backoff(story.deaths[i].lived, next);
      EXPECT_EQ(backoff.wait, story.deaths[i].wait) << "death " << i + 1;
      next = backoff.next;
    }
  }
}

}  // namespace
}  // namespace platform::linux_backend
