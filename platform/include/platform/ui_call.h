#pragma once
// Runs a job on the UI thread and waits for its answer, within a bound. A job that has not
// started when the bound passes is cancelled and never runs, so a caller that was told "no
// answer" never sees the work happen later (a clipboard overwritten after the paste gave up); a
// job that has started is waited for, and its answer stands.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/shell.h"

namespace platform {

// How long a caller off the UI thread waits for its job to start there.
inline constexpr std::chrono::milliseconds UI_WAIT_LIMIT{5000};

// The job's answer, or none when it was cancelled before it started.
template <class F>
auto call_on_ui(Shell& shell, std::chrono::milliseconds limit, F job) -> std::optional<decltype(job())> {
  using T = decltype(job());
  if (shell.on_ui_thread()) return job();
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    enum class Phase { queued, running, cancelled, done } phase = Phase::queued;
    std::optional<T> value;
    std::exception_ptr failure;
  };
  using Phase = typename State::Phase;
  auto state = std::make_shared<State>();
  shell.post([state, job = std::move(job)]() mutable {
    {
      std::lock_guard lock(state->mutex);
      if (state->phase == Phase::cancelled) return;
      state->phase = Phase::running;
    }
    std::optional<T> value;
    std::exception_ptr failure;
    try {
      value.emplace(job());
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(state->mutex);
      state->value = std::move(value);
      state->failure = failure;
      state->phase = Phase::done;
    }
    state->changed.notify_all();
  });
  std::unique_lock lock(state->mutex);
  if (!state->changed.wait_for(lock, limit, [&] { return state->phase == Phase::done; })) {
    if (state->phase == Phase::queued) {
      state->phase = Phase::cancelled;
      return std::nullopt;
    }
    state->changed.wait(lock, [&] { return state->phase == Phase::done; });
  }
  if (state->failure) std::rethrow_exception(state->failure);
  return std::move(state->value);
}

}  // namespace platform
