#pragma once
// The two capture threads of a meeting: what they share, how they start (two bounded waits for
// their open reports) and how they stop (stop flag, joins, results and totals).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "meeting_capture/wav_writer.h"
#include "platform/audio.h"

namespace murvo {

// Success, or the text that ended a worker / kept its stream from opening.
using WorkerResult = std::expected<void, std::string>;
using StreamOpenReport = std::expected<void, std::string>;

using StopFlag = std::shared_ptr<std::atomic<bool>>;
using SampleCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

namespace detail {
struct ReportQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<StreamOpenReport> reports;
  int senders = 0;
  bool receiving = true;
};
}  // namespace detail

// A sending end of `open_reports`. Sending never blocks; once the receiving end is gone it fails
// and the report is dropped.
class ReportSender {
 public:
  explicit ReportSender(std::shared_ptr<detail::ReportQueue> queue);
  ReportSender(ReportSender&& other) noexcept : queue_(std::move(other.queue_)) {}
  ReportSender& operator=(ReportSender&&) = delete;
  ReportSender(const ReportSender&) = delete;
  ~ReportSender();
  bool send(StreamOpenReport report) const;

 private:
  std::shared_ptr<detail::ReportQueue> queue_;
};

// The one receiving end of `open_reports`.
class ReportReceiver {
 public:
  ReportReceiver();
  ReportReceiver(ReportReceiver&& other) noexcept : queue_(std::move(other.queue_)) {}
  ReportReceiver(const ReportReceiver&) = delete;
  ~ReportReceiver();
  ReportSender sender() const { return ReportSender(queue_); }
  // The next report within `limit`; none on time-out, or at once when every sender is gone.
  std::optional<StreamOpenReport> receive_for(std::chrono::milliseconds limit);

 private:
  std::shared_ptr<detail::ReportQueue> queue_;
};

// A worker thread with the slot its result lands in; an empty slot after the join means the
// thread function ended by an exception. Released without a join, the thread is detached.
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(std::thread thread, std::shared_ptr<std::optional<WorkerResult>> result)
      : thread_(std::move(thread)), result_(std::move(result)) {}
  WorkerThread(WorkerThread&&) noexcept = default;
  WorkerThread& operator=(WorkerThread&& other) noexcept;
  ~WorkerThread();
  friend WorkerResult join_capture_worker(WorkerThread& worker);

 private:
  std::thread thread_;
  std::shared_ptr<std::optional<WorkerResult>> result_;
};

// Waits for the thread; its result, or "capture worker thread panicked".
WorkerResult join_capture_worker(WorkerThread& worker);

struct CaptureWorkers {
  StopFlag stop;
  SampleCounter mic_samples;
  SampleCounter system_samples;
  WorkerThread mic_thread;
  WorkerThread system_thread;
};

struct CaptureWorkersOutcome {
  WorkerResult mic_result;
  WorkerResult system_result;
  std::uint64_t mic_samples_written = 0;
  std::uint64_t system_samples_written = 0;
};

// A worker's thread function: report sender, stop flag, its sample counter, its writer.
using CaptureWorkerFn = std::function<WorkerResult(ReportSender, StopFlag, SampleCounter, SharedWavWriter)>;
// Starts a named thread running `body`; the error is an errno value.
using SpawnFn = std::function<std::expected<WorkerThread, int>(const char* name, std::function<WorkerResult()> body)>;

std::expected<WorkerThread, int> spawn_worker_thread(const char* name, std::function<WorkerResult()> body);

inline constexpr const char* kMicThreadName = "murvo-meeting-m";  // Linux allows 15 bytes
inline constexpr const char* kSystemThreadName = "murvo-meeting-s";

struct CaptureWorkerSet {
  CaptureWorkerFn mic;
  CaptureWorkerFn system;
  std::chrono::milliseconds open_wait{5000};  // each of the two waits
  SpawnFn spawn = spawn_worker_thread;
};

// The microphone and loopback workers on `host`.
CaptureWorkerSet audio_capture_workers(platform::AudioHost& host);

std::expected<CaptureWorkers, std::string> start_capture_workers(const std::filesystem::path& mic_path,
                                                                 const std::filesystem::path& system_path,
                                                                 CaptureWorkerSet workers);

CaptureWorkersOutcome stop_capture_workers(CaptureWorkers workers);

}  // namespace murvo
