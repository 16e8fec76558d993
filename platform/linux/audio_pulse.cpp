// Audio capture on libpulse (PulseAudio, or PipeWire's pulse server): the default source for the
// microphone unless it is a monitor, the default sink's monitor for what the computer plays. Each
// device has its own threaded main loop; our callbacks run on that loop's thread, with the loop
// lock held.
//
// Audio is handed on in fixed blocks of about 10 ms, whatever fragment sizes the server delivers:
// the capture resamples block by block and rounds each block's output length up, so a fixed
// block whose length at 16 kHz is whole keeps the recording from drifting.
#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <vector>

#include "linux/factories.h"
#include "linux/microphone_source.h"

namespace platform::linux_backend {
namespace {

// How long any wait for the audio server may last: a hung server must not freeze the caller
// (stopping a meeting runs on the UI thread).
constexpr pa_usec_t kServerAnswerLimit = 3 * PA_USEC_PER_SEC;

// The timeout text spells out the 3 s of kServerAnswerLimit, so the two must be changed together.
// PA_ERR_TIMEOUT is also what our own waits return when their Deadline passes.
std::string pulse_text(int err) {
  if (err == PA_ERR_TIMEOUT) return "the audio server did not answer within 3 s";
  return std::string(pa_strerror(err)) + " (pulse error " + std::to_string(err) + ")";
}
std::string backend_text(int err) { return std::string(kBackendSpecific) + pa_strerror(err); }
// PA_ERR_NOENTITY answers a lookup of a source that no longer exists; PA_ERR_KILLED is also what
// RecordStream::on_state reports for a failed stream when the context holds no error.
bool device_gone(int err) { return err == PA_ERR_NOENTITY || err == PA_ERR_KILLED; }

// Unref gives up our reference but does not cancel: an operation still running would keep its
// callback. Connection::wait therefore cancels before it lets an unanswered one go.
struct OperationUnref {
  void operator()(pa_operation* op) const { pa_operation_unref(op); }
};
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;

// libpulse forbids taking this lock on the loop's own thread, so nothing that uses LoopLock may be
// called from a callback: not cork(), not a server query, not the destructor of a stream.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// One server connection with its main loop thread.
class Connection {
 public:
  // The state callback is set and the connect begun before the thread starts, while no lock is
  // needed yet. `c` is declared before `lock`, so on an early return the lock is released first
  // and ~Connection can then stop the loop, which must not be done with the lock held.
  static std::expected<std::shared_ptr<Connection>, int> open(const char* thread_name) {
    auto c = std::shared_ptr<Connection>(new Connection);
    c->loop_ = pa_threaded_mainloop_new();
    if (c->loop_ == nullptr) return std::unexpected(PA_ERR_INTERNAL);
    pa_threaded_mainloop_set_name(c->loop_, thread_name);
    c->ctx_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "Murvo");
    if (c->ctx_ == nullptr) return std::unexpected(PA_ERR_INTERNAL);
    pa_context_set_state_callback(c->ctx_, &Connection::on_state, c->loop_);
    // NOAUTOSPAWN: with no server running the connect fails instead of libpulse launching one.
    if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(pa_context_errno(c->ctx_));
    if (pa_threaded_mainloop_start(c->loop_) < 0) return std::unexpected(PA_ERR_INTERNAL);
    // From here on a second thread uses the context, and ~Connection must lock and stop it; before
    // this line it must do neither.
    c->running_ = true;
    LoopLock lock(c->loop_);
    Deadline deadline(c->loop_);
    // The state is read before each wait, so a change that happened before we took the lock is not
    // missed. The wait releases the lock while it sleeps, which is what lets on_state and the
    // timer run.
    for (;;) {
      pa_context_state_t state = pa_context_get_state(c->ctx_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(pa_context_errno(c->ctx_));
      if (deadline.passed()) return std::unexpected(PA_ERR_TIMEOUT);
      pa_threaded_mainloop_wait(c->loop_);
    }
    return c;
  }

  // A timer on the loop that wakes every waiter once the answer limit has passed. Made and
  // dropped with the loop lock held.
  class Deadline {
   public:
    explicit Deadline(pa_threaded_mainloop* loop) : loop_(loop), api_(pa_threaded_mainloop_get_api(loop)) {
      timeval when{};
      pa_timeval_add(pa_gettimeofday(&when), kServerAnswerLimit);
      // The timer keeps `this`, so a Deadline must stay where it was built: it can't be copied,
      // and the destructor frees the event before the object goes.
      event_ = api_->time_new(api_, &when, &Deadline::ring, this);
    }
    ~Deadline() {
      if (event_ != nullptr) api_->time_free(event_);
    }
    Deadline(const Deadline&) = delete;
    // Without a timer nothing would end the wait, so a failed time_new counts as already passed
    // and the caller gets a timeout at once.
    bool passed() const { return passed_ || event_ == nullptr; }

   private:
    static void ring(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
      auto* self = static_cast<Deadline*>(data);
      // A plain bool is enough: the loop thread sets it with the loop lock held, and waiters read
      // it under the same lock.
      self->passed_ = true;
      pa_threaded_mainloop_signal(self->loop_, 0);
    }
    pa_threaded_mainloop* loop_;
    pa_mainloop_api* api_;
    pa_time_event* event_ = nullptr;
    bool passed_ = false;
  };

  // Runs when the last shared_ptr goes, which must not happen on the loop thread, since stop waits
  // for that thread to end. The context is closed under the lock, but the lock is released before
  // the stop: the thread needs it to finish. When open() failed before the start there is no
  // thread, so both steps are skipped.
  ~Connection() {
    if (ctx_ != nullptr) {
      if (running_) pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      if (running_) pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_ != nullptr) {
      if (running_) pa_threaded_mainloop_stop(loop_);
      pa_threaded_mainloop_free(loop_);
    }
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return ctx_; }
  // Call with the loop lock held once the loop runs. A context that is still connecting counts as
  // alive too.
  bool alive() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)); }
  int error() const { return pa_context_errno(ctx_); }

  // Waits (loop lock held) until `done`, the connection fails or the server leaves the
  // operation unanswered past the limit (PA_ERR_TIMEOUT); the error, or 0.
  template <class Done>
  int wait(OperationPtr op, Done done) {
    // No operation means the request was not issued, so no callback will ever set `done`; the
    // reason is in the context's error.
    if (op == nullptr) return error();
    int err = 0;
    Deadline deadline(loop_);
    // A signal wakes every waiter on the loop, whether it came from a reply, a state change or a
    // timer, so each round tests its own condition again. `done` is tested before the deadline: an
    // answer that arrives together with the timer still counts.
    while (!done()) {
      if (deadline.passed()) {
        err = PA_ERR_TIMEOUT;
        // The callbacks write to a struct on the caller's stack. Cancelling under the lock makes
        // sure none runs after the caller has returned.
        pa_operation_cancel(op.get());
        break;
      }
      if (!alive() || pa_operation_get_state(op.get()) == PA_OPERATION_CANCELLED) {
        // A cancelled operation on a live connection has no error of its own and becomes
        // PA_ERR_INTERNAL. On a dead one the context's error is used, with a stand-by for 0,
        // because callers read 0 as success and would go on to use an answer that never came.
        err = alive() ? PA_ERR_INTERNAL : error();
        if (err == 0) err = PA_ERR_CONNECTIONTERMINATED;
        pa_operation_cancel(op.get());
        break;
      }
      pa_threaded_mainloop_wait(loop_);
    }
    return err;
  }

 private:
  Connection() = default;
  static void on_state(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool running_ = false;
};

// An empty name means the server reported no default of that kind; callers must test for it before
// looking the device up.
struct ServerDefaults {
  std::string sink, source;
};

// The callback copies the names, as the info record is valid only during the call. `q` is declared
// before the lock, so it outlives the whole time in which the callback may write to it.
std::expected<ServerDefaults, int> server_defaults(Connection& c) {
  struct Q {
    pa_threaded_mainloop* loop;
    bool done = false;
    ServerDefaults names;
  } q{c.loop()};
  LoopLock lock(c.loop());
  OperationPtr op(pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* q = static_cast<Q*>(data);
        if (info != nullptr) {
          if (info->default_sink_name != nullptr) q->names.sink = info->default_sink_name;
          if (info->default_source_name != nullptr) q->names.source = info->default_source_name;
        }
        q->done = true;
        pa_threaded_mainloop_signal(q->loop, 0);
      },
      &q));
  if (int err = c.wait(std::move(op), [&] { return q.done; }); err != 0) return std::unexpected(err);
  return q.names;
}

// The source's own sample format, passed back as the stream's format so that channel count and
// rate need no conversion.
struct SourceFacts {
  std::uint8_t channels = 0;
  std::uint32_t rate = 0;
};

// Source `name`'s record as `read` takes it (while the record is valid); none when the server has
// no such source.
template <class T, class Read>
std::expected<std::optional<T>, int> read_source(Connection& c, const std::string& name, Read read) {
  // The callback runs once with the record and eol 0, then once more with eol above 0, or with eol
  // below 0 on failure. Hence `value` is filled in one call and `done` set in another. `read` runs
  // on the loop thread and must copy what it keeps.
  struct Q {
    pa_threaded_mainloop* loop;
    Read& read;
    bool done = false;
    int error = 0;
    std::optional<T> value;
  } q{c.loop(), read};
  LoopLock lock(c.loop());
  OperationPtr op(pa_context_get_source_info_by_name(
      c.context(), name.c_str(),
      [](pa_context* ctx, const pa_source_info* info, int eol, void* data) {
        auto* q = static_cast<Q*>(data);
        // Taken inside the callback, before a later request on this context can replace the error.
        if (eol < 0) q->error = pa_context_errno(ctx);
        if (info != nullptr) q->value = q->read(*info);
        if (eol != 0) {
          q->done = true;
          pa_threaded_mainloop_signal(q->loop, 0);
        }
      },
      &q));
  if (int err = c.wait(std::move(op), [&] { return q.done; }); err != 0) return std::unexpected(err);
  // "No such source" is an answer rather than a failure: `value` is still empty and is returned as
  // such. Other errors go to the caller.
  if (q.error != 0 && q.error != PA_ERR_NOENTITY) return std::unexpected(q.error);
  return std::move(q.value);
}

// Folds the two levels of read_source into one: an empty record becomes PA_ERR_NOENTITY, which
// device_gone() recognises, so a vanished source reads as a lost device.
std::expected<SourceFacts, int> source_facts(Connection& c, const std::string& name) {
  auto facts = read_source<SourceFacts>(c, name, [](const pa_source_info& info) {
    return SourceFacts{info.sample_spec.channels, info.sample_spec.rate};
  });
  if (!facts) return std::unexpected(facts.error());
  if (!*facts) return std::unexpected(PA_ERR_NOENTITY);
  return **facts;
}

// The default source `name` if it is a microphone; else, or when the server does not answer, why
// there is none.
Result<std::string> default_microphone(Connection& c, const std::string& name) {
  // A null record stands for both "no default named" and "the named one does not exist";
  // microphone_source words the reason in either case.
  if (name.empty()) return microphone_source(name, nullptr);
  // Three outcomes are nested here: the query failed, the source does not exist, or it exists and
  // microphone_source has accepted or refused it. The record is judged inside the callback, while
  // it is valid.
  auto source = read_source<Result<std::string>>(
      c, name, [&name](const pa_source_info& info) { return microphone_source(name, &info); });
  if (!source) return fail("could not reach the audio server: " + pulse_text(source.error()));
  return *source ? std::move(**source) : microphone_source(name, nullptr);
}

// Here an unknown sink is an error, unlike in read_source. A sink that names no monitor ends the
// same way, as PA_ERR_NOENTITY, since there would be nothing to record from.
std::expected<std::string, int> sink_monitor(Connection& c, const std::string& sink) {
  struct Q {
    pa_threaded_mainloop* loop;
    bool done = false;
    int error = 0;
    std::optional<std::string> monitor;
  } q{c.loop()};
  LoopLock lock(c.loop());
  OperationPtr op(pa_context_get_sink_info_by_name(
      c.context(), sink.c_str(),
      [](pa_context* ctx, const pa_sink_info* info, int eol, void* data) {
        auto* q = static_cast<Q*>(data);
        if (eol < 0) q->error = pa_context_errno(ctx);
        if (info != nullptr && info->monitor_source_name != nullptr) q->monitor = info->monitor_source_name;
        if (eol != 0) {
          q->done = true;
          pa_threaded_mainloop_signal(q->loop, 0);
        }
      },
      &q));
  if (int err = c.wait(std::move(op), [&] { return q.done; }); err != 0) return std::unexpected(err);
  if (q.error != 0) return std::unexpected(q.error);
  if (!q.monitor) return std::unexpected(PA_ERR_NOENTITY);
  return *q.monitor;
}

// About 10 ms of frames, chosen so that the block's length at 16 kHz is a whole number (44.1 kHz:
// 441 frames -> 160 samples; 22.05 kHz: 441 -> 320), which the block-by-block resampling needs to
// stay exact. Odd rates whose exact block would exceed 100 ms take plain 10 ms blocks.
std::size_t block_frames(std::uint32_t rate) {
  // The rate must not be 0: gcd(0, 16000) is 16000, which makes `exact` 0 and the last line divide
  // by it. RecordStream::open validates the format first. The lower bound of 1 keeps rates under
  // 100 Hz from giving an empty block.
  const std::uint32_t ten_ms = std::max<std::uint32_t>(1, rate / 100);
  // The smallest frame count that gives a whole number of 16 kHz samples. At 48 kHz the gcd is
  // 16000, so it is 3 frames for 1 sample; at 44101 Hz the gcd is 1, so it is 44101 frames, a full
  // second, and the next line falls back to 441.
  const std::uint32_t exact = rate / std::gcd(rate, 16000u);
  if (exact > rate / 10) return ten_ms;
  // The multiple of `exact` nearest to 10 ms, but at least one. 48 kHz: (480 + 1) / 3 = 160, times
  // 3 = 480 frames. 22.05 kHz: (220 + 220) / 441 = 0, raised to 1, so a block lasts 20 ms.
  return exact * std::max<std::uint32_t>(1, (ten_ms + exact / 2) / exact);
}

// A float32 record stream on one source, handing on whole blocks of about 10 ms.
class RecordStream {
 public:
  using BlockHandler = std::function<void(const std::uint8_t* data, std::size_t frames)>;
  using FailureHandler = std::function<void(int error)>;
  // Lets the microphone tell a format that was turned down from a device that could not be opened;
  // the loopback client reports the error code alone.
  enum class Stage { create, connect };
  struct Failure {
    Stage stage;
    int error;
  };

  // Returns a stream that is connected but paused: cork(false) starts it. The callbacks get the
  // raw address, which stays the same when the unique_ptr is moved. The handlers run on the loop
  // thread, so whatever they capture must live until the stream is destroyed.
  static std::expected<std::unique_ptr<RecordStream>, Failure> open(std::shared_ptr<Connection> c,
                                                                    const std::string& source, const char* name,
                                                                    std::uint8_t channels, std::uint32_t rate,
                                                                    BlockHandler on_block, FailureHandler on_failure) {
    std::unique_ptr<RecordStream> r(new RecordStream(std::move(c), std::move(on_block), std::move(on_failure)));
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, channels};
    // Must come before block_frames, which needs a rate other than 0.
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(Failure{Stage::create, PA_ERR_INVALID});
    r->frame_bytes_ = pa_frame_size(&spec);
    r->block_frames_ = block_frames(rate);
    LoopLock lock(r->conn_->loop());
    r->stream_ = pa_stream_new(r->conn_->context(), name, &spec, nullptr);
    if (r->stream_ == nullptr) return std::unexpected(Failure{Stage::create, r->conn_->error()});
    pa_stream_set_state_callback(r->stream_, &RecordStream::on_state, r.get());
    pa_stream_set_read_callback(r->stream_, &RecordStream::on_read, r.get());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // server defaults
    // One block per delivery, for 48 kHz stereo 480 * 8 = 3840 bytes. It is a request, so on_read
    // copes with other sizes.
    attr.fragsize = static_cast<std::uint32_t>(r->block_frames_ * r->frame_bytes_);
    // Corked, so no audio flows before the owner has stored the stream and asks for it. DONT_MOVE
    // ties the stream to this source: if the source goes, the stream fails and the owner hears of
    // it, instead of recording going on from another device.
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(r->stream_, source.c_str(), &attr, flags) < 0)
      return std::unexpected(Failure{Stage::connect, r->conn_->error()});
    Connection::Deadline deadline(r->conn_->loop());
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(r->stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(Failure{Stage::connect, r->conn_->error()});
      if (deadline.passed()) return std::unexpected(Failure{Stage::connect, PA_ERR_TIMEOUT});
      pa_threaded_mainloop_wait(r->conn_->loop());
    }
    // Until now a failure is told by open()'s return value; from here on_state passes it to
    // on_failure_. Set under the lock, so a failure is reported in one of the two ways and not in
    // both.
    r->ready_ = true;
    return r;
  }

  // 0, or the error of corking / uncorking.
  int cork(bool paused) {
    struct Q {
      pa_threaded_mainloop* loop;
      bool done = false;
      bool ok = false;
    } q{conn_->loop()};
    LoopLock lock(conn_->loop());
    // The context may hold no error although the stream is dead; 0 would then pass for success,
    // hence the substitute code.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return conn_->error() ? conn_->error() : PA_ERR_BADSTATE;
    OperationPtr op(pa_stream_cork(
        stream_, paused ? 1 : 0,
        [](pa_stream*, int success, void* data) {
          auto* q = static_cast<Q*>(data);
          q->ok = success != 0;
          q->done = true;
          pa_threaded_mainloop_signal(q->loop, 0);
        },
        &q));
    if (int err = conn_->wait(std::move(op), [&] { return q.done; }); err != 0) return err;
    if (!q.ok) return conn_->error() ? conn_->error() : PA_ERR_UNKNOWN;
    return 0;
  }

  // Must not run on the loop thread. The lock is local to this body and so is released before
  // conn_ is: if this was the last reference, ~Connection can stop the loop.
  ~RecordStream() {
    if (stream_ == nullptr) return;
    // Callbacks run only with the loop lock held; once they are cleared under it, none runs.
    LoopLock lock(conn_->loop());
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    // A stream that failed or was never connected has nothing to disconnect, only a reference to
    // give back.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

 private:
  RecordStream(std::shared_ptr<Connection> c, BlockHandler on_block, FailureHandler on_failure)
      : conn_(std::move(c)), on_block_(std::move(on_block)), on_failure_(std::move(on_failure)) {}

  // The signal wakes open(), which waits for the state to change. A later failure is reported
  // once, with PA_ERR_KILLED in place of 0 so that the handler always gets an error. Exceptions
  // stop here because they must not pass through libpulse's C frames.
  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<RecordStream*>(data);
    pa_threaded_mainloop_signal(self->conn_->loop(), 0);
    if (self->ready_ && !self->failed_ && pa_stream_get_state(s) == PA_STREAM_FAILED) {
      self->failed_ = true;
      int err = pa_context_errno(pa_stream_get_context(s));
      try {
        if (self->on_failure_) self->on_failure_(err == 0 ? PA_ERR_KILLED : err);
      } catch (...) {
      }
    }
  }

  // Takes everything the server has ready, then hands on the whole blocks and keeps the rest for
  // the next call.
  static void on_read(pa_stream* s, std::size_t, void* data) {
    auto* self = static_cast<RecordStream*>(data);
    for (;;) {
      const void* bytes = nullptr;
      std::size_t n = 0;
      // With n at 0 the buffer is empty and there is nothing to drop.
      if (pa_stream_peek(s, &bytes, &n) < 0 || n == 0) break;
      // Null bytes with n above 0 mark a hole in the recording. It adds nothing to pending_ but
      // must still be dropped, or the next peek would return it again and the loop would not end.
      if (bytes != nullptr) {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        self->pending_.insert(self->pending_.end(), p, p + n);
      }
      pa_stream_drop(s);
    }
    const std::size_t block_bytes = self->block_frames_ * self->frame_bytes_;
    std::size_t used = 0;
    // With 3840-byte blocks and 10000 bytes pending, two blocks go out, `used` ends at 7680 and
    // 2320 bytes stay. The handler gets a pointer into pending_ that is good only during the call,
    // so it must copy what it keeps.
    while (self->pending_.size() - used >= block_bytes) {
      try {
        if (self->on_block_) self->on_block_(self->pending_.data() + used, self->block_frames_);
      } catch (...) {
      }
      // Advances even if the handler threw: that block is given up, otherwise it would be offered
      // again without end.
      used += block_bytes;
    }
    // One erase after the loop moves the remainder once, not once per block.
    self->pending_.erase(self->pending_.begin(), self->pending_.begin() + static_cast<std::ptrdiff_t>(used));
  }

  std::shared_ptr<Connection> conn_;
  BlockHandler on_block_;
  FailureHandler on_failure_;
  pa_stream* stream_ = nullptr;
  std::size_t frame_bytes_ = 0;
  std::size_t block_frames_ = 1;
  // Less than one block between calls. Touched only by on_read, on the loop thread.
  std::vector<std::uint8_t> pending_;
  bool ready_ = false;
  bool failed_ = false;
};

// --- microphone -----------------------------------------------------------------------------

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<Connection> c, InputCallbacks callbacks)
      : conn_(std::move(c)), callbacks_(std::move(callbacks)) {}
  // The order matters: the loop thread may be inside callbacks_ until the stream is gone, so
  // clearing them first would pull them away during a call.
  ~PulseInputStream() override {
    stream_.reset();  // no callback runs after this
    callbacks_ = {};
  }
  // The stream was built corked, so no data callback comes before this. A lost device has its own
  // text here, different from the one used when opening.
  Outcome play() override {
    int err = stream_->cork(false);
    if (err == 0) return {};
    return fail(device_gone(err) ? std::string(kStreamDeviceGone) : backend_text(err));
  }

  std::shared_ptr<Connection> conn_;
  InputCallbacks callbacks_;
  std::unique_ptr<RecordStream> stream_;
};

// Keeps the name of the source found when the device was made; a later change of the system
// default does not affect it.
class PulseInputDevice final : public InputDevice {
 public:
  PulseInputDevice(std::shared_ptr<Connection> c, std::string source)
      : conn_(std::move(c)), source_(std::move(source)) {}

  Result<InputConfig> default_input_config() override {
    auto facts = source_facts(*conn_, source_);
    if (!facts)
      return fail(device_gone(facts.error()) ? std::string(kDeviceNotAvailable) : backend_text(facts.error()));
    // The server converts for us; float keeps the most of any source format.
    return InputConfig{facts->channels, facts->rate, SampleFormat::f32};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          InputCallbacks callbacks) override {
    if (config.format != SampleFormat::f32) return fail(std::string(kStreamConfigNotSupported));
    // Made before the record stream because the handlers capture its address. They use callbacks_
    // and not stream_, so they are valid even before stream_ is assigned below.
    auto stream = std::make_unique<PulseInputStream>(conn_, std::move(callbacks));
    PulseInputStream* self = stream.get();
    auto record = RecordStream::open(
        conn_, source_, config.stream_name == nullptr ? "Murvo meeting microphone" : config.stream_name,
        static_cast<std::uint8_t>(config.channels), config.sample_rate,
        [self](const std::uint8_t* data, std::size_t frames) {
          if (self->callbacks_.data) self->callbacks_.data(AudioBlock{data, frames});
        },
        [self](int err) {
          if (self->callbacks_.error)
            self->callbacks_.error(device_gone(err) ? std::string(kDeviceNotAvailable) : backend_text(err));
        });
    if (!record) {
      const auto& f = record.error();
      // Tested in order: a failure to create the stream counts as an unsupported format whatever
      // its code, and only connect failures are sorted by code.
      std::string text = f.stage == RecordStream::Stage::create ? std::string(kStreamConfigNotSupported)
                         : device_gone(f.error)                 ? std::string(kDeviceNotAvailable)
                         : f.error == PA_ERR_INVALID            ? std::string(kInvalidArgument)
                                                                : backend_text(f.error);
      return fail(std::move(text));  // `stream` and the callbacks go with it
    }
    stream->stream_ = std::move(*record);
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::string source_;
};

// --- loopback -------------------------------------------------------------------------------

class PulseLoopbackClient final : public LoopbackClient {
 public:
  PulseLoopbackClient(std::shared_ptr<Connection> c, std::string monitor)
      : conn_(std::move(c)), monitor_(std::move(monitor)) {}
  ~PulseLoopbackClient() override { stream_.reset(); }

  Result<MixFormat> mix_format() override {
    auto facts = source_facts(*conn_, monitor_);
    if (!facts) return fail(pulse_text(facts.error()));
    auto channels = static_cast<std::uint16_t>(facts->channels);
    // Stereo gives 4 * 2 = 8 bytes per frame, at 32 bits per sample.
    return MixFormat{static_cast<std::uint16_t>(4 * channels), 32, channels, facts->rate, SampleKind::floating};
  }

  Outcome initialize(const MixFormat& format) override {
    if (format.kind != SampleKind::floating || format.bits_per_sample != 32)
      return fail(pulse_text(PA_ERR_NOTSUPPORTED));
    // Set before the stream exists, since its handler reads it on the loop thread. It must equal
    // the stream's frame size, 4 * channels, because the handler copies frames * block_align_
    // bytes out of each block.
    block_align_ = format.block_align;
    auto record = RecordStream::open(
        conn_, monitor_, "Murvo meeting system audio", static_cast<std::uint8_t>(format.channels), format.sample_rate,
        [this](const std::uint8_t* data, std::size_t frames) {
          {
            std::lock_guard lock(mutex_);
            // Copied, as the block lies in the stream's buffer and is reused after the call.
            packets_.emplace_back(data, data + frames * block_align_);
          }
          changed_.notify_all();
        },
        [this](int err) {
          {
            std::lock_guard lock(mutex_);
            // Stays set: once the queue is drained, each later next_packet_frames() returns this
            // error.
            failure_ = err;
          }
          changed_.notify_all();
        });
    if (!record) return fail(pulse_text(record.error().error));
    stream_ = std::move(*record);
    return {};
  }

  Outcome start() override {
    // Without a successful initialize() there is no stream to start.
    if (!stream_) return fail(pulse_text(PA_ERR_BADSTATE));
    if (int err = stream_->cork(false); err != 0) return fail(pulse_text(err));
    return {};
  }

  // True also when the stream has failed, so the reader wakes at once and learns the error from
  // next_packet_frames(). False means the limit passed with nothing new.
  bool wait_for_packet(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return !packets_.empty() || failure_.has_value(); });
  }

  Result<std::uint32_t> next_packet_frames() override {
    std::lock_guard lock(mutex_);
    // What arrived before a failure is still handed on.
    if (!packets_.empty()) return static_cast<std::uint32_t>(packets_.front().size() / block_align_);
    if (failure_) return fail(pulse_text(*failure_));
    return 0u;
  }

  // Size the buffer from next_packet_frames() first: the packet leaves the queue whether or not it
  // fits. With a single reader the front packet can't change between the two calls, as the handler
  // only appends. An empty queue gives 0 here, even after a failure.
  Result<std::uint32_t> read_packet(std::span<std::uint8_t> buffer) override {
    std::lock_guard lock(mutex_);
    if (packets_.empty()) return 0u;
    std::vector<std::uint8_t> packet = std::move(packets_.front());
    packets_.pop_front();
    auto frames = static_cast<std::uint32_t>(packet.size() / block_align_);
    if (buffer.size() < packet.size())
      return fail("Wrong length of data, got " + std::to_string(buffer.size() / block_align_) +
                  " frames, expected at least " + std::to_string(frames) + " frames");
    std::memcpy(buffer.data(), packet.data(), packet.size());
    return frames;
  }

  // Pauses the stream and keeps it, so start() can resume it, and packets already queued can still
  // be read.
  Outcome stop() override {
    if (!stream_) return {};
    if (int err = stream_->cork(true); err != 0) return fail(pulse_text(err));
    return {};
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::string monitor_;
  // Starts at 1 because frame counts are found by dividing by it.
  std::size_t block_align_ = 1;
  // Guards packets_ and failure_. The handlers take it while the loop lock is held, so it must not
  // be held when calling cork(), which takes the loop lock: the opposite order could deadlock.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> packets_;
  std::optional<int> failure_;
  std::unique_ptr<RecordStream> stream_;  // last: it goes first, before what its callbacks use
};

// Clients share the connection, so they keep working after this device object is gone.
class PulseOutputDevice final : public OutputDevice {
 public:
  PulseOutputDevice(std::shared_ptr<Connection> c, std::string monitor)
      : conn_(std::move(c)), monitor_(std::move(monitor)) {}
  Result<std::unique_ptr<LoopbackClient>> activate_loopback() override {
    return std::unique_ptr<LoopbackClient>(std::make_unique<PulseLoopbackClient>(conn_, monitor_));
  }

 private:
  std::shared_ptr<Connection> conn_;
  std::string monitor_;
};

// Each call opens a connection of its own and asks for the defaults afresh, so microphone and
// system audio don't share a loop thread. On a failure the connection closes as `c` goes out of
// scope.
class PulseAudioHost final : public AudioHost {
 public:
  Result<std::unique_ptr<InputDevice>> default_input_device() override {
    // Linux limits thread names to 15 characters; this one has 13.
    auto c = Connection::open("murvo-pulse-m");
    if (!c) return fail("could not reach the audio server: " + pulse_text(c.error()));
    auto names = server_defaults(**c);
    if (!names) return fail("could not reach the audio server: " + pulse_text(names.error()));
    auto source = default_microphone(**c, names->source);
    if (!source) return fail(std::move(source.error()));
    return std::unique_ptr<InputDevice>(std::make_unique<PulseInputDevice>(std::move(*c), std::move(*source)));
  }

  Result<std::unique_ptr<OutputDevice>> default_output_device() override {
    auto c = Connection::open("murvo-pulse-s");
    if (!c) return fail(pulse_text(c.error()));
    auto names = server_defaults(**c);
    if (!names) return fail(pulse_text(names.error()));
    // Checked here because an empty name can't be looked up as a sink.
    if (names->sink.empty()) return fail("no default output device");
    auto monitor = sink_monitor(**c, names->sink);
    if (!monitor) return fail(pulse_text(monitor.error()));
    return std::unique_ptr<OutputDevice>(std::make_unique<PulseOutputDevice>(std::move(*c), *monitor));
  }
};

}  // namespace

// Contacts no server yet; a missing one shows up when a device is asked for.
std::unique_ptr<AudioHost> make_pulse_audio() { return std::make_unique<PulseAudioHost>(); }

}  // namespace platform::linux_backend
