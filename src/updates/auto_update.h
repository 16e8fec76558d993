#pragma once
// The automatic update task: launch checks at 0, 60, 300 and 900 s until one succeeds (installing
// what it finds unless MURVO_SKIP_AUTO_UPDATE is set), then hourly checks that only announce.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "app/app.h"
#include "updates/updater.h"

namespace murvo {

inline constexpr std::array<std::uint64_t, 4> LAUNCH_CHECK_OFFSETS_SECS{0, 60, 300, 900};
inline constexpr std::uint64_t HOURLY_CHECK_SECS = 3600;
// How long the work under way must have stayed ended before the launch install restarts: a
// dictation's last steps (its indicator's "done", then the paste) follow each other closely.
inline constexpr std::uint64_t RESTART_SETTLE_SECS = 2;

// The task's ties to the world; empty members take the product's: the run time's workers and
// timers, the core's restart and the application's view of the work under way.
struct AutoUpdateHooks {
  std::function<void(std::function<void()>)> spawn;
  std::function<void(std::chrono::seconds, std::function<void()>)> sleep;
  std::function<std::expected<void, std::string>()> restart;
  // Whether a dictation, paste or meeting capture is under way, and a call that runs its job
  // once none is (at once when none is now).
  std::function<bool()> busy;
  std::function<void(std::function<void()>)> when_idle;
  UpdaterOptions options;
};

// Starts the task and returns at once.
void start_auto_update(App& app, AutoUpdateHooks hooks);

}  // namespace murvo
