#pragma once
// What the user has under way that a restart would lose: a dictation being recorded or
// transcribed, its paste, a meeting being captured. Each source reports to this one view; an
// automatic restart waits until it is clear.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace murvo {

// States that a command sets and a later command clears.
enum class WorkFlag {
  tray_recording,   // the tray blinks for a recording
  dictation_phase,  // the indicator shows "recording" or "processing"
  meeting_capture,  // a meeting capture runs
};

class WorkInProgress {
 public:
  // A call in flight (a transcription, a paste): work from its begin() until end() or its
  // destruction, whichever comes first.
  class Ticket {
   public:
    Ticket() = default;
    explicit Ticket(WorkInProgress* work) : work_(work) {}
    Ticket(Ticket&& other) noexcept : work_(other.work_) { other.work_ = nullptr; }
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        end();
        work_ = other.work_;
        other.work_ = nullptr;
      }
      return *this;
    }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { end(); }
    void end();

   private:
    WorkInProgress* work_ = nullptr;
  };

  // Sets a flag as of the source's `generation` (its own counter, taken under its own lock): a
  // report older than the last one taken for that flag is dropped, so two calls that overtake
  // each other on their way here still leave the newer one's value.
  void set(WorkFlag flag, bool on, std::uint64_t generation);
  Ticket begin();
  bool busy() const;
  // Runs `job` once nothing is under way: at once (on this thread) when that is so now,
  // otherwise on the thread whose report clears the last piece, with no lock held.
  void when_idle(std::function<void()> job);

 private:
  bool busy_locked() const;
  void finish_call();
  void run_waiters(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::array<bool, 3> flags_{};
  std::array<std::uint64_t, 3> generations_{};
  unsigned calls_ = 0;
  std::vector<std::function<void()>> waiters_;
};

}  // namespace murvo
