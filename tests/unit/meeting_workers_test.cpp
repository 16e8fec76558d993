// Start and stop of the two capture threads, with scripted worker functions in place of the
// audio workers, and a short open wait in place of the 5 seconds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <thread>

#include "local_data/files.h"
#include "meeting_capture/capture_workers.h"

namespace murvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A scripted worker: what it reports, when, and how it ends.
struct Script {
  // Only fail reports an error before any success. The plain succeed case runs until the stop
  // flag, the two cases with a success first end by themselves afterwards, and the silent ones
  // never report.
  enum class Step { succeed, fail, silent_then_wait, end_silently, succeed_then_fail, throw_after_success };
  Step step = Step::succeed;
  std::string text;
  std::chrono::milliseconds delay{0};
  std::vector<std::int16_t> samples;  // appended once the stream "runs"
  // Lets a test decide when a late failure happens, instead of relying on a delay.
  std::shared_future<void> hold;      // after the success report, before failing
  std::shared_ptr<std::atomic<bool>> after;  // set when the worker may begin (another one ended)
};

// Carries the wish to throw out of the body as a value, so that the clean-up steps still run
// before the real exception.
struct Thrown {};

// Turns a script into a worker function. Its body decides the outcome, and then the steps after it
// run in a fixed order: release the file, report an error if there is one, mark the end, and only
// then return or throw.
CaptureWorkerFn scripted(Script s, std::shared_ptr<std::atomic<bool>> ended = nullptr) {
  return
      [s, ended](ReportSender reports, StopFlag stop, SampleCounter counter, SharedWavWriter writer) -> WorkerResult {
        // There are three outcomes: a clean result, a result holding an error, and Thrown for an
        // exception.
        auto body = [&]() -> std::expected<WorkerResult, Thrown> {
          if (s.after)
            while (!s.after->load()) std::this_thread::sleep_for(1ms);
          std::this_thread::sleep_for(s.delay);
          switch (s.step) {
            case Script::Step::fail:
              return WorkerResult(std::unexpected(s.text));
            case Script::Step::end_silently:
              return WorkerResult{};
            case Script::Step::silent_then_wait:
              while (!stop->load()) std::this_thread::sleep_for(1ms);
              return WorkerResult{};
            default:
              break;
          }
          // The success report goes out before the samples, as with a stream that has opened and
          // then starts to deliver.
          reports.send({});
          if (!s.samples.empty()) append_samples(writer, *counter, s.samples);
          // A default-made future has no state and must not be waited on, so scripts without a
          // hold skip this.
          if (s.hold.valid()) s.hold.wait();
          if (s.step == Script::Step::succeed_then_fail) return WorkerResult(std::unexpected(s.text));
          if (s.step == Script::Step::throw_after_success) return std::unexpected(Thrown{});
          while (!stop->load()) std::this_thread::sleep_for(1ms);
          return WorkerResult{};
        };
        auto result = body();
        writer.reset();  // as the audio workers do: the file goes before the report
        // An error is both sent and returned. The start reads the report while it is still
        // waiting; a failure that comes later is seen in the result that the stop collects.
        if (result && !*result) reports.send(std::unexpected(result->error()));
        // Set after the file has been released, so a test that sees the flag can rely on the
        // finalised size.
        if (ended) ended->store(true);
        // Thrown on the worker's thread, so it is the thread wrapper that has to turn it into a
        // failed result.
        if (!result) throw std::runtime_error("worker failed badly");
        return *result;
      };
}

// After a failed start the threads may still be running when the call returns. The tests therefore
// wait for the two end flags before they look at the files.
class CaptureWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("murvo-workers-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A case that must end at the wait for a report gives it a short one; every other case a wait
  // no busy machine reaches, since the workers' reports decide it.
  CaptureWorkerSet set(Script mic, Script system, std::chrono::milliseconds open_wait = 60s) {
    CaptureWorkerSet s;
    // The flag is shared with the worker, which sets it when its script is over.
    s.mic = scripted(std::move(mic), mic_ended);
    s.system = scripted(std::move(system), system_ended);
    s.open_wait = open_wait;
    return s;
  }
  fs::path mic() { return dir_ / "mic.wav"; }
  fs::path system() { return dir_ / "system.wav"; }
  // A missing file counts as 0, so a size of 44 shows that the file exists and has a header but no
  // samples.
  std::size_t file_size(const fs::path& p) { return read_file_bytes(p).value_or("").size(); }
  void wait_until_ended() {
    while (!mic_ended->load() || !system_ended->load()) std::this_thread::sleep_for(1ms);
  }
  fs::path dir_;
  // Shared pointers, because a worker thread can still be setting its flag after the start has
  // returned with an error.
  std::shared_ptr<std::atomic<bool>> mic_ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> system_ended = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(CaptureWorkersTest, StartsOnTwoSuccessesInEitherOrderAndStopReturnsResultsAndTotals) {
  struct Case {
    std::chrono::milliseconds mic_delay, system_delay;
  };
  // The delays make first one side and then the other report first; the start must accept both
  // orders.
  for (auto c : {Case{0ms, 40ms}, Case{40ms, 0ms}}) {
    // Three samples against two, so mixed-up tracks would show in the totals and in the file
    // sizes.
    Script m{Script::Step::succeed, "", c.mic_delay, {1, 2, 3}};
    Script s{Script::Step::succeed, "", c.system_delay, {4, 5}};
    auto workers = start_capture_workers(mic(), system(), set(m, s));
    ASSERT_TRUE(workers) << workers.error();
    auto outcome = stop_capture_workers(std::move(*workers));
    EXPECT_TRUE(outcome.mic_result);
    EXPECT_TRUE(outcome.system_result);
    EXPECT_EQ(outcome.mic_samples_written, 3u);
    EXPECT_EQ(outcome.system_samples_written, 2u);
    // Both files are finalised once the stop has returned.
    EXPECT_EQ(file_size(mic()), 44u + 6);
    EXPECT_EQ(file_size(system()), 44u + 4);
  }
}

TEST_F(CaptureWorkersTest, StartFailures) {
  struct Case {
    const char* name;
    Script mic, system;
    std::string error;
  };
  // A start needs a success from both sides. The first error ends it with that error's text, and
  // every way of not getting two reports ends with the same timeout message.
  const Case cases[] = {
      {"mic error in the first wait",
       {Script::Step::fail, "no default microphone available"},
       {Script::Step::succeed, "", 50ms},
       "no default microphone available"},
      {"mic error in the second wait",
       {Script::Step::fail, "no default microphone available", 50ms},
       {Script::Step::succeed},
       "no default microphone available"},
      // the microphone's success only once the system loop has failed: a fixed delay did not
      // keep that order on a loaded machine
      {"system loop fails right after its success",
       {Script::Step::succeed, "", 0ms, {}, {}, system_ended},
       {Script::Step::succeed_then_fail, "could not query loopback frames: gone"},
       "could not query loopback frames: gone"},
      {"nobody reports",
       {Script::Step::silent_then_wait},
       {Script::Step::silent_then_wait},
       "timed out waiting for a capture stream to open"},
      {"one succeeds, the other ends without a report",
       {Script::Step::succeed},
       {Script::Step::end_silently},
       "timed out waiting for a capture stream to open"},
      {"both end without a report",
       {Script::Step::end_silently},
       {Script::Step::end_silently},
       "timed out waiting for a capture stream to open"},
  };
  for (const auto& c : cases) {
    // The flags are reused by each case, and one script waits on system_ended, so a value left
    // from the case before would release it too early.
    mic_ended->store(false);
    system_ended->store(false);
    // Only these cases may run into the open wait, so only they get the short one. With 300 ms
    // elsewhere, a busy machine could turn an expected error into a timeout.
    bool times_out = c.error == "timed out waiting for a capture stream to open";
    auto workers = start_capture_workers(mic(), system(), set(c.mic, c.system, times_out ? 300ms : 60s));
    ASSERT_FALSE(workers) << c.name;
    EXPECT_EQ(workers.error(), c.error) << c.name;
    // The stop flag was set: both threads end by themselves and both files end finalised.
    wait_until_ended();
    EXPECT_EQ(file_size(mic()), 44u) << c.name;
    EXPECT_EQ(file_size(system()), 44u) << c.name;
  }
}

TEST_F(CaptureWorkersTest, BothGoneWithoutAReportEndsTheWaitAtOnce) {
  CaptureWorkerSet s = set({Script::Step::end_silently}, {Script::Step::end_silently});
  s.open_wait = 60s;
  // Run on another thread so that the test can measure the wait: a result within 30 s can't have
  // come from the 60 s timeout.
  auto result = std::async(std::launch::async, [&] { return start_capture_workers(mic(), system(), s); });
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  // The message is the same as for a real timeout, although the wait ended because no sender was
  // left.
  EXPECT_EQ(result.get().error(), "timed out waiting for a capture stream to open");
}

TEST_F(CaptureWorkersTest, FileAndThreadFailures) {
  auto missing = dir_ / "no-such-dir" / "x.wav";
  auto r = start_capture_workers(missing, system(), set({}, {}));
  EXPECT_EQ(r.error(), "could not open mic WAV: No such file or directory (os error 2)");
  // The microphone file is opened first, so when that fails the system file is never created.
  EXPECT_FALSE(fs::exists(system()));

  r = start_capture_workers(mic(), missing, set({}, {}));
  EXPECT_EQ(r.error(), "could not open system WAV: No such file or directory (os error 2)");
  // Here the microphone file was already open, and giving up on the start still has to close it
  // properly.
  EXPECT_EQ(file_size(mic()), 44u);  // finalised with no samples

  for (const char* refused : {kMicThreadName, kSystemThreadName}) {
    mic_ended->store(false);
    CaptureWorkerSet s = set({}, {});
    // Refuses one of the two threads by name and starts the other for real, so the start meets a
    // half-finished set of workers.
    s.spawn = [refused](const char* name, std::function<WorkerResult()> body) -> std::expected<WorkerThread, int> {
      if (std::string_view(name) == refused) return std::unexpected(EAGAIN);
      return spawn_worker_thread(name, std::move(body));
    };
    r = start_capture_workers(mic(), system(), s);
    ASSERT_FALSE(r);
    std::string which = std::string_view(refused) == kMicThreadName ? "mic" : "system";
    // EAGAIN is error 11 on Linux.
    EXPECT_EQ(r.error(), "could not spawn " + which + " thread: Resource temporarily unavailable (os error 11)");
    // The microphone thread is started first, so if that one is refused there is no thread to wait
    // for.
    if (which == "system") {
      // The microphone thread was already running; the stop flag ends it.
      while (!mic_ended->load()) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(file_size(mic()), 44u) << which;
    EXPECT_EQ(file_size(system()), 44u) << which;
  }
}

TEST_F(CaptureWorkersTest, StopCollectsLateFailuresAndPanics) {
  struct Case {
    Script system;
    std::string system_result;
  };
  const Case cases[] = {
      {{Script::Step::throw_after_success, "", 0ms, {9, 9}}, "capture worker thread panicked"},
      {{Script::Step::succeed_then_fail, "could not read loopback frames: x", 0ms, {9, 9}},
       "could not read loopback frames: x"},
  };
  // A copy, because the hold is filled in per case and the table is const.
  for (auto c : cases) {
    // The system worker fails only once the start has returned.
    std::promise<void> started;
    c.system.hold = started.get_future().share();
    auto workers = start_capture_workers(mic(), system(), set({Script::Step::succeed, "", 0ms, {1}}, c.system));
    // Released only here, so the failure can't be taken for one during the start, which would make
    // the start itself fail.
    started.set_value();
    ASSERT_TRUE(workers) << workers.error();
    auto outcome = stop_capture_workers(std::move(*workers));
    // The failure of one track leaves the other's result alone.
    EXPECT_TRUE(outcome.mic_result);
    ASSERT_FALSE(outcome.system_result);
    EXPECT_EQ(outcome.system_result.error(), c.system_result);
    EXPECT_EQ(outcome.mic_samples_written, 1u);
    // Samples written before the failure still count, after an exception as well.
    EXPECT_EQ(outcome.system_samples_written, 2u);
  }
}

TEST_F(CaptureWorkersTest, ThreadsCarryTheirNames) {
  // Each thread writes its own element of a vector that doesn't grow, so no lock is needed.
  auto names = std::make_shared<std::vector<std::string>>(2);
  CaptureWorkerSet s = set({}, {});
  // Wraps a worker so that it records its thread's name before the script runs; the arguments are
  // passed on unchanged.
  auto named = [](std::shared_ptr<std::vector<std::string>> out, std::size_t slot, CaptureWorkerFn inner) {
    return [out, slot, inner](ReportSender r, StopFlag stop, SampleCounter n, SharedWavWriter w) {
      // Linux limits a thread name to 15 characters and a closing zero.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      (*out)[slot] = name;
      return inner(std::move(r), std::move(stop), std::move(n), std::move(w));
    };
  };
  s.mic = named(names, 0, s.mic);
  s.system = named(names, 1, s.system);
  auto workers = start_capture_workers(mic(), system(), s);
  ASSERT_TRUE(workers);
  // The names are read only after the stop has returned, when both workers have finished and
  // written them.
  stop_capture_workers(std::move(*workers));
  // "murvo-meeting-m" is exactly 15 characters, so a single letter is all that fits to tell the
  // two threads apart.
  EXPECT_EQ((*names)[0], "murvo-meeting-m");
  EXPECT_EQ((*names)[1], "murvo-meeting-s");
}

}  // namespace
}  // namespace murvo
