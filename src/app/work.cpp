/*
 * Tracks flags and counted calls under one mutex and runs queued jobs once both are clear. An
 * accepted set() or a finished call ends in run_waiters(), whose idle check happens under the same
 * lock as the change, so the report that clears the last piece takes the whole queue.
 */
#include "app/work.h"

#include <cstddef>

namespace murvo {

void WorkInProgress::Ticket::end() {
  if (work_ == nullptr) return;
  WorkInProgress* work = work_;
  // Cleared first, so a later end() or the destructor does not count the same call down again.
  work_ = nullptr;
  work->finish_call();
}

void WorkInProgress::set(WorkFlag flag, bool on, std::uint64_t generation) {
  auto i = static_cast<std::size_t>(flag);
  std::unique_lock lock(mutex_);
  if (generation < generations_[i]) return;
  generations_[i] = generation;
  flags_[i] = on;
  run_waiters(lock);
}

WorkInProgress::Ticket WorkInProgress::begin() {
  std::lock_guard lock(mutex_);
  ++calls_;
  return Ticket(this);
}

void WorkInProgress::finish_call() {
  std::unique_lock lock(mutex_);
  if (calls_ > 0) --calls_;
  run_waiters(lock);
}

bool WorkInProgress::busy() const {
  std::lock_guard lock(mutex_);
  return busy_locked();
}

bool WorkInProgress::busy_locked() const {
  if (calls_ > 0) return true;
  for (bool on : flags_)
    if (on) return true;
  return false;
}

void WorkInProgress::when_idle(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (busy_locked()) {
      waiters_.push_back(std::move(job));
      return;
    }
  }
  try {
    job();
  } catch (...) {
  }
}

void WorkInProgress::run_waiters(std::unique_lock<std::mutex>& lock) {
  if (busy_locked() || waiters_.empty()) return;
  std::vector<std::function<void()>> jobs;
  jobs.swap(waiters_);
  // Jobs run unlocked because they may call busy() or begin(), which take this mutex again.
  lock.unlock();
  for (auto& job : jobs) {
    try {
      job();
    } catch (...) {
      // a waiter's failure is its own; the others still run
    }
  }
}

}  // namespace murvo
