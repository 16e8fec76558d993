/*
 * Keeps two Asio contexts running on named threads, one for ordinary tasks and timers and one for
 * calls that block, so a sleeping call there does not hold up a timer. Work guards keep idle
 * threads inside run() until stop() drops them. Exceptions are logged and swallowed at two levels:
 * guarded() covers posted tasks, run_loop() whatever else is queued through io().
 */
#include "app/runtime.h"

#include <pthread.h>

#include <cstdio>

namespace murvo {
namespace {
void run_loop(asio::io_context& io, const char* name) {
  pthread_setname_np(pthread_self(), name);  // at most 15 bytes
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "murvo: task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "murvo: task failed\n");
    }
  }
}

void guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "murvo: task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "murvo: task failed\n");
  }
}
}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking)
    : work_(asio::make_work_guard(io_)), blocking_work_(asio::make_work_guard(blocking_io_)) {
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { run_loop(io_, "murvo-worker"); });
  for (unsigned i = 0; i < blocking; ++i) threads_.emplace_back([this] { run_loop(blocking_io_, "murvo-blocking"); });
}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(std::function<void()> task) {
  asio::post(io_, [task = std::move(task)] { guarded(task); });
}

void Runtime::spawn_blocking(std::function<void()> task) {
  asio::post(blocking_io_, [task = std::move(task)] { guarded(task); });
}

void Runtime::after(std::chrono::milliseconds ms, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(io_, ms);
  // The handler owns its timer: were it not captured, the timer would be destroyed on return from
  // after() and its wait aborted.
  timer->async_wait([timer, task = std::move(task)](const asio::error_code& ec) {
    if (!ec) guarded(task);
  });
}

// Call it from outside these threads, since a thread cannot join itself; a second call finds none
// left.
void Runtime::stop() {
  work_.reset();
  blocking_work_.reset();
  io_.stop();
  blocking_io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace murvo
