// Work handed to the UI thread with a bound, on the fake shell with its UI thread blocked (jobs
// queue until run_pending): what the caller was told failed never happens afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fake/fake_shell.h"
#include "platform/ui_call.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

struct BlockedUi {
  fake::FakeShell shell;
  BlockedUi() {
    shell.run_inline = false;
    shell.ui_thread = std::thread::id();  // no thread of this test is the UI thread
  }
};

TEST(CallOnUi, AJobThatNeverStartedIsCancelledAndNeverRuns) {
  BlockedUi ui;
  std::atomic<bool> ran{false};
  auto answer = call_on_ui(ui.shell, 20ms, [&] {
    ran = true;
    return Outcome{};
  });
  EXPECT_FALSE(answer.has_value()) << "the caller is told there was no answer";
  ui.shell.run_pending();  // the UI thread comes free later
  EXPECT_FALSE(ran) << "the late job ran after its caller gave up";
}

TEST(CallOnUi, AJobUnderWayWhenTheBoundPassesIsWaitedForAndItsAnswerStands) {
  // a UI thread that takes the job as it is posted; post returns once the job is under way
  fake::FakeShell shell;
  shell.ui_thread = std::thread::id();
  std::promise<void> started;
  std::thread worker;
  shell.on_post = [&](std::function<void()> job) {
    worker = std::thread(std::move(job));
    started.get_future().wait();
  };
  std::promise<void> release;
  auto released = release.get_future();
  std::thread releaser;
  auto answer = call_on_ui(shell, 0ms, [&]() -> Result<int> {
    started.set_value();
    releaser = std::thread([&] { release.set_value(); });
    released.wait();
    return 42;
  });
  worker.join();
  releaser.join();
  ASSERT_TRUE(answer.has_value()) << "a started job was given up";
  EXPECT_EQ(*answer, Result<int>(42));
}

TEST(CallOnUi, OnTheUiThreadItRunsAtOnce) {
  fake::FakeShell shell;
  shell.run_inline = false;  // nothing would ever run a queued job
  auto answer = call_on_ui(shell, 1ms, [] { return 7; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 7);
}

TEST(CallOnUi, AFailureInsideTheJobReachesTheCaller) {
  BlockedUi ui;
  std::thread ui_thread([&] {
    for (;;) {
      {
        std::lock_guard lock(ui.shell.mutex);
        if (!ui.shell.jobs.empty()) break;
      }
      std::this_thread::yield();
    }
    ui.shell.run_pending();
  });
  EXPECT_THROW(call_on_ui(ui.shell, 10s, []() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  ui_thread.join();
}

}  // namespace
}  // namespace platform
