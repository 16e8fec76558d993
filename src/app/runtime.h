#pragma once
// The asynchronous run time: a few Asio workers with timers, and a separate blocking pool
// (keystroke synthesis and other calls that sleep).
#include "app/asio.h"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace murvo {

// Delayed work; the run time is the real one, tests put a virtual clock in its place.
class Timers {
 public:
  virtual ~Timers() = default;
  // Runs `task` after `ms` milliseconds on a worker.
  virtual void after(std::chrono::milliseconds ms, std::function<void()> task) = 0;
};

class Runtime final : public Timers {
 public:
  // Transcriptions and pastes hold no worker while they wait (the HTTP client's own thread, a
  // timer, the blocking pool); the bodies that still do (the update requests, the selection
  // read's waits) are few at a time, and there are workers to spare for them.
  explicit Runtime(unsigned workers = 16, unsigned blocking = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  // Runs a task on a worker; exceptions are caught and dropped.
  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);
  void after(std::chrono::milliseconds ms, std::function<void()> task) override;
  void stop();

 private:
  asio::io_context io_;
  asio::io_context blocking_io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::executor_work_guard<asio::io_context::executor_type> blocking_work_;
  std::vector<std::thread> threads_;
};

}  // namespace murvo
