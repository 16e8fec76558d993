/*
 * Runs two recording threads, one for the microphone and one for system sound, and collects their
 * results. start_capture_workers opens both files, spawns both threads and waits for two reports
 * of an opened stream; stop_capture_workers sets the shared flag, joins both and reads the
 * counters. Reports pass through a locked queue that counts its senders, and a worker's return
 * value through a slot shared with its WorkerThread. Flag, counters, queue and slot are held by
 * shared_ptr, so a thread released without a join can go on using them.
 */
#include "meeting_capture/capture_workers.h"

#include <pthread.h>

#include <system_error>

#include "local_data/files.h"
#include "meeting_capture/loopback_worker.h"
#include "meeting_capture/mic_worker.h"

namespace murvo {

ReportSender::ReportSender(std::shared_ptr<detail::ReportQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}

ReportSender::~ReportSender() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    --queue_->senders;
  }
  // The last sender to go must wake receive_for, which would otherwise sit out its full limit.
  queue_->changed.notify_all();
}

bool ReportSender::send(StreamOpenReport report) const {
  if (!queue_) return false;
  {
    std::lock_guard lock(queue_->mutex);
    if (!queue_->receiving) return false;
    queue_->reports.push_back(std::move(report));
  }
  queue_->changed.notify_all();
  return true;
}

ReportReceiver::ReportReceiver() : queue_(std::make_shared<detail::ReportQueue>()) {}

ReportReceiver::~ReportReceiver() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiving = false;
  queue_->reports.clear();
}

std::optional<StreamOpenReport> ReportReceiver::receive_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(queue_->mutex);
  // Ends early on a report or when no sender is left. Reports queued before the last sender went
  // are still handed out; nullopt stands for both a timeout and no senders.
  queue_->changed.wait_for(lock, limit, [&] { return !queue_->reports.empty() || queue_->senders == 0; });
  if (queue_->reports.empty()) return std::nullopt;
  StreamOpenReport report = std::move(queue_->reports.front());
  queue_->reports.pop_front();
  return report;
}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
  if (this != &other) {
    // Assigning to a std::thread that is still joinable calls std::terminate, so the old one is
    // let go first.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    result_ = std::move(other.result_);
  }
  return *this;
}

WorkerThread::~WorkerThread() {
  if (thread_.joinable()) thread_.detach();
}

// The slot is read only after the join, which makes the worker's write visible. It is empty when
// the body threw.
WorkerResult join_capture_worker(WorkerThread& worker) {
  if (worker.thread_.joinable()) worker.thread_.join();
  if (worker.result_ && *worker.result_) return std::move(**worker.result_);
  return std::unexpected(std::string("capture worker thread panicked"));
}

// Returns the system error code when no thread can be created. `name` is kept as a pointer and
// must stay valid until the new thread has read it.
std::expected<WorkerThread, int> spawn_worker_thread(const char* name, std::function<WorkerResult()> body) {
  auto result = std::make_shared<std::optional<WorkerResult>>();
  try {
    std::thread thread([name, body = std::move(body), result]() mutable {
      pthread_setname_np(pthread_self(), name);
      try {
        WorkerResult r = body();
        body = nullptr;  // what the body still held goes before the result is visible
        *result = std::move(r);
      } catch (...) {
        // the slot stays empty: the join reports a panicked worker
      }
    });
    return WorkerThread(std::move(thread), std::move(result));
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().value());
  }
}

CaptureWorkerSet audio_capture_workers(platform::AudioHost& host) {
  CaptureWorkerSet set;
  // `host` is captured by reference and must outlive the workers, released ones included.
  set.mic = [&host](ReportSender reports, StopFlag stop, SampleCounter samples, SharedWavWriter writer) {
    return run_mic_worker(host, std::move(reports), std::move(stop), std::move(samples), std::move(writer));
  };
  set.system = [&host](ReportSender reports, StopFlag stop, SampleCounter samples, SharedWavWriter writer) {
    return run_loopback_worker(host, std::move(reports), std::move(stop), std::move(samples), std::move(writer));
  };
  return set;
}

namespace {

// The worker function with its four values, moved in when the thread runs so the worker alone
// decides when it lets go of each.
std::function<WorkerResult()> bind_worker(const CaptureWorkerFn& fn, ReportSender reports, StopFlag stop,
                                          SampleCounter samples, SharedWavWriter writer) {
  // std::function needs a copyable callable. Copies share this one sender, so the sender count
  // stays right; the callable can be run only once, since the first run empties `held`.
  auto held = std::make_shared<std::optional<ReportSender>>(std::move(reports));
  return [fn, held, stop = std::move(stop), samples = std::move(samples), writer = std::move(writer)]() mutable {
    ReportSender sender = std::move(**held);
    held->reset();
    return fn(std::move(sender), std::move(stop), std::move(samples), std::move(writer));
  };
}

}  // namespace

std::expected<CaptureWorkers, std::string> start_capture_workers(const std::filesystem::path& mic_path,
                                                                 const std::filesystem::path& system_path,
                                                                 CaptureWorkerSet set) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto mic_samples = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto system_samples = std::make_shared<std::atomic<std::uint64_t>>(0);
  ReportReceiver open_reports;

  auto mic_file = WavWriter::create(mic_path);
  if (!mic_file) return std::unexpected("could not open mic WAV: " + os_error_text(mic_file.error()));
  SharedWavWriter mic_writer = share_wav_writer(std::move(*mic_file));
  auto system_file = WavWriter::create(system_path);
  if (!system_file) return std::unexpected("could not open system WAV: " + os_error_text(system_file.error()));
  SharedWavWriter system_writer = share_wav_writer(std::move(*system_file));

  auto mic_thread =
      set.spawn(kMicThreadName, bind_worker(set.mic, open_reports.sender(), stop, mic_samples, mic_writer));
  if (!mic_thread) return std::unexpected("could not spawn mic thread: " + os_error_text(mic_thread.error()));
  auto system_thread =
      set.spawn(kSystemThreadName, bind_worker(set.system, open_reports.sender(), stop, system_samples, system_writer));
  if (!system_thread) {
    // The mic thread already runs: it is told to stop, and the destructor of `mic_thread` then
    // detaches it.
    stop->store(true, std::memory_order_seq_cst);
    return std::unexpected("could not spawn system thread: " + os_error_text(system_thread.error()));
  }

  CaptureWorkers workers{stop, mic_samples, system_samples, std::move(*mic_thread), std::move(*system_thread)};
  std::optional<std::string> failure;
  // Takes two reports, in the order they come in. Each wait has its own limit, so an open_wait of
  // 3000 ms can add up to almost 6000 ms.
  for (int wait = 0; wait < 2 && !failure; ++wait) {
    auto report = open_reports.receive_for(set.open_wait);
    if (!report)
      failure = "timed out waiting for a capture stream to open";
    else if (!*report)
      failure = report->error();
  }
  if (failure) {
    // Must precede the release, or the detached threads would have no sign to end.
    stop->store(true, std::memory_order_seq_cst);
    workers = CaptureWorkers{};  // both threads released without a join
    return std::unexpected(*failure);
  }
  return workers;
}

CaptureWorkersOutcome stop_capture_workers(CaptureWorkers workers) {
  workers.stop->store(true, std::memory_order_seq_cst);
  CaptureWorkersOutcome outcome;
  outcome.mic_result = join_capture_worker(workers.mic_thread);
  outcome.system_result = join_capture_worker(workers.system_thread);
  // After the joins the workers no longer add to the counters, so these are final values.
  outcome.mic_samples_written = workers.mic_samples->load(std::memory_order_seq_cst);
  outcome.system_samples_written = workers.system_samples->load(std::memory_order_seq_cst);
  return outcome;
}

}  // namespace murvo
