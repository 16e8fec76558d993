/*
 * Runs the automatic update as a chain of callbacks, where each step either arms the next one or
 * ends the task. Launch checks repeat at growing offsets until one gets an answer; a version found
 * then is installed and followed by a restart, which waits for work in progress. Every other
 * outcome leads to the hourly checks, which announce a version but do not install it. The pending
 * callback holds a shared pointer to the task, so the task lives as long as something is still
 * scheduled.
 */
#include "updates/auto_update.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/commands.h"
#include "app/hooks.h"
#include "updates/updater_log.h"

namespace murvo {
namespace {

class AutoUpdateTask : public std::enable_shared_from_this<AutoUpdateTask> {
 public:
  AutoUpdateTask(App& app, AutoUpdateHooks hooks) : app_(app), hooks_(std::move(hooks)) {}

  void start() {
    // Presence alone counts: a value of "0" also turns the dry run on.
    dry_run_ = std::getenv("MURVO_SKIP_AUTO_UPDATE") != nullptr;
    auto built = Updater::build(app_, hooks_.options);
    if (!built) {
      updater_log(app_, "updater unavailable, skipping: " + built.error());
      // Nothing has been scheduled yet, so returning here ends the task, hourly checks included.
      return;
    }
    updater_.emplace(std::move(*built));
    next_launch_attempt();
  }

 private:
  void next_launch_attempt() {
    if (index_ == LAUNCH_CHECK_OFFSETS_SECS.size()) {
      updater_log(app_, "launch checks exhausted; hourly checks continue");
      wait_for_hourly_check();
      return;
    }
    std::uint64_t entry = LAUNCH_CHECK_OFFSETS_SECS[index_];
    // The offsets count from the start, the sleeps from the previous attempt: 0, 60, 300 and 900
    // give an attempt at once, then waits of 60, 240 and 600 seconds. Time spent in the checks
    // comes on top.
    if (entry > previous_offset_) {
      auto wait = std::chrono::seconds(entry - previous_offset_);
      previous_offset_ = entry;
      hooks_.sleep(wait, [self = shared_from_this()] { self->launch_attempt(); });
      return;
    }
    launch_attempt();
  }

  void launch_attempt() {
    updater_log(app_, "launch check attempt " + std::to_string(index_ + 1) +
                          " (dry_run=" + (dry_run_ ? "true" : "false") + ")");
    auto found = updater_->check();
    if (!found) {
      updater_log(app_, "launch check failed: " + found.error());
      // Only a failed check moves on to the next offset; a failed install goes to the hourly
      // checks instead.
      ++index_;
      next_launch_attempt();
      return;
    }
    if (!*found) {
      updater_log(app_, "up to date");
    } else if (dry_run_) {
      updater_log(app_, (*found)->version + " available — NOT installing (dry run)");
    } else if (install(**found)) {
      return;  // the restart follows, now or once the work under way has ended
    }
    wait_for_hourly_check();
  }

  // True when the new version is in place and the task goes on towards the restart.
  bool install(const AvailableUpdate& update) {
    const std::string version = update.version;
    updater_log(app_, version + " available — downloading");
    // Asked before the download, so a folder that cannot be written costs no transfer.
    if (auto writable = updater_->can_install(); !writable) {
      updater_log(app_, "download/install of " + version + " failed: " + writable.error());
      refused_version_ = version;
      return false;
    }
    auto done = updater_->download_and_install(
        update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    if (!done) {
      updater_log(app_, "download/install of " + version + " failed: " + done.error());
      return false;
    }
    if (hooks_.busy()) {
      updater_log(app_, "installed " + version + "; restarting once the dictation or meeting in progress has ended");
      restart_once_idle(version);
    } else {
      restart(version);
    }
    // Also true when the restart failed: `restart` has then armed the hourly check itself, and a
    // false here would arm a second one.
    return true;
  }

  // Only this restart waits: the one the user asks for after a manual install does not.
  void restart_once_idle(const std::string& version) {
    hooks_.when_idle([self = shared_from_this(), version] {
      // Work may begin again during the settling time, so `busy` is asked once more and the wait
      // starts over if needed.
      self->hooks_.sleep(std::chrono::seconds(RESTART_SETTLE_SECS), [self, version] {
        if (self->hooks_.busy())
          self->restart_once_idle(version);
        else
          self->restart(version);
      });
    });
  }

  void restart(const std::string& version) {
    updater_log(app_, "installed " + version + ", restarting");
    auto restarted = hooks_.restart();
    if (!restarted) {
      // The new version is in place; it starts with the next launch.
      updater_log(app_, "restart failed: " + restarted.error());
      wait_for_hourly_check();
    }
  }

  void wait_for_hourly_check() {
    hooks_.sleep(std::chrono::seconds(HOURLY_CHECK_SECS), [self = shared_from_this()] { self->hourly_check(); });
  }

  void hourly_check() {
    auto found = updater_->check();
    if (!found) {
      updater_log(app_, "hourly check failed: " + found.error());
    } else if (!*found) {
      updater_log(app_, "hourly check: up to date");
    } else {
      const std::string version = (*found)->version;
      updater_log(app_, "hourly check: " + version + " available — announcing");
      // An exception that got out of here would skip the wait at the end and stop the hourly
      // checks for good.
      try {
        app_.shell().emit("murvo:update-available", Json(version));
      } catch (...) {
        // ignored: the next hourly check announces again
      }
      // Where this copy cannot be replaced (a package manager's), say so once per version.
      if (auto writable = updater_->can_install(); !writable && refused_version_ != version) {
        updater_log(app_, "download/install of " + version + " failed: " + writable.error());
        refused_version_ = version;
      }
    }
    wait_for_hourly_check();
  }

  App& app_;
  AutoUpdateHooks hooks_;
  bool dry_run_ = false;
  // Filled in `start` before the first check is scheduled, so the later steps may use it without a
  // test.
  std::optional<Updater> updater_;
  std::size_t index_ = 0;
  std::uint64_t previous_offset_ = 0;
  // Set by the launch install too, so the first hourly check does not log the same refusal again.
  std::optional<std::string> refused_version_;  // last version found that the install folder refused
};

}  // namespace

// The default hooks keep a reference to `app`, which must outlive the task and its timers.
void start_auto_update(App& app, AutoUpdateHooks hooks) {
  if (!hooks.spawn) hooks.spawn = [&app](std::function<void()> job) { app.runtime.spawn(std::move(job)); };
  if (!hooks.sleep)
    hooks.sleep = [&app](std::chrono::seconds wait, std::function<void()> job) {
      app.runtime.after(std::chrono::duration_cast<std::chrono::milliseconds>(wait), std::move(job));
    };
  if (!hooks.restart)
    hooks.restart = [&app]() -> std::expected<void, std::string> {
      auto r = murvo_restart_app(app);
      if (!r) return std::unexpected(r.error());
      return {};
    };
  if (!hooks.busy) hooks.busy = [&app] { return app.work.busy(); };
  if (!hooks.when_idle) hooks.when_idle = [&app](std::function<void()> job) { app.work.when_idle(std::move(job)); };
  // Copied first, because the hooks are moved into the task on the next line.
  auto spawn = hooks.spawn;
  auto task = std::make_shared<AutoUpdateTask>(app, std::move(hooks));
  spawn([task] { task->start(); });
}

void run_auto_update(App& app) { start_auto_update(app, AutoUpdateHooks{}); }

}  // namespace murvo
