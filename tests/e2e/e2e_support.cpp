/*
 * Runs the child processes of an end-to-end test (a node backend, the product, pactl and paplay)
 * and checks what the product did through pipes, recorded audio and scripts evaluated in its page.
 * Each child belongs to an object whose destructor ends it through end_child. The backend answers
 * JSON lines matched by id, while pactl's event lines are counted or turned into timed stream
 * records. restart_page joins the parts: it writes storage, reloads, then waits on the backend's
 * request log, the hotkey slot and the dictation gate in that order. Failures come back as false,
 * an empty value or nullopt. Only StreamWatch has a thread, so only its list is behind a mutex.
 */
#include "e2e/e2e_support.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Takes one line out of `buffer`, reading more from the pipe until a newline is there. One read
// may bring several lines or half of one, so the caller must pass the same buffer each time: what
// follows the newline stays in it for the next call, as does a half line when the deadline passes.
// A whole line already in the buffer is returned even after the deadline.
bool read_line(int fd, std::string& buffer, std::string& line, Clock::time_point deadline) {
  for (;;) {
    auto nl = buffer.find('\n');
    if (nl != std::string::npos) {
      line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    // The cast drops fractions, so with less than a millisecond left this is 0 and the wait is
    // over.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Asks the child to end, gives it 100 checks of 50 ms (about 5 s), then kills it. The pid is set
// to -1 once the child is gone, so a second call does nothing.
void end_child(int& pid) {
  // This guard matters beyond a failed fork: kill() with 0 would signal the caller's own process
  // group, and with -1 every process it may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  // SIGKILL cannot be ignored, so this wait without a limit ends, and it leaves no zombie.
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

// `in` feeds the child's standard input and `out` carries its standard output. The first line the
// backend prints must be a JSON object with its "port"; without one in 10 seconds port_ stays 0
// and ok() is false.
FakeBackendProcess::FakeBackendProcess() {
  int in[2], out[2];
  // Close-on-exec keeps these ends out of every program started later. A stray copy of a write end
  // would hold the pipe open and its reader would never see the end of the stream. The copies made
  // by dup2 do not carry the flag, so the child keeps its 0 and 1.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::string script = std::string(MURVO_SOURCE_DIR) + "/tests/e2e/backend.mjs";
    execlp("node", "node", script.c_str(), "--port", "0", static_cast<char*>(nullptr));
    // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be written twice.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  std::string line;
  if (read_line(out_fd_, buffer_, line, Clock::now() + std::chrono::seconds(10))) {
    try {
      port_ = Json::parse(line).at("port").get<int>();
    } catch (...) {
      port_ = 0;
    }
  }
}

FakeBackendProcess::~FakeBackendProcess() {
  if (in_fd_ >= 0) close(in_fd_);
  end_child(pid_);
  if (out_fd_ >= 0) close(out_fd_);
}

// Sends one line and reads answers until the one with its own id comes. An answer that arrives
// after its call has given up is still in the pipe for the next call, which skips it because the
// id differs. The limit starts after the write.
std::optional<Json> FakeBackendProcess::control(Json op, std::chrono::milliseconds limit) {
  int id = next_id_++;
  op["id"] = id;
  std::string text = op.dump() + "\n";
  if (write(in_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::nullopt;
  auto deadline = Clock::now() + limit;
  std::string line;
  while (read_line(out_fd_, buffer_, line, deadline)) {
    // With exceptions off, a line that is not JSON becomes a discarded value, which is no object,
    // and is passed over.
    Json answer = Json::parse(line, nullptr, false);
    // Ids count up from 1, so the default of -1 never matches an answer that lacks one.
    if (answer.is_object() && answer.value("id", -1) == id) {
      if (answer.contains("ok")) return answer["ok"];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// An empty list means either no requests or a failed control call; the two look the same to the
// caller.
std::vector<Json> FakeBackendProcess::requests() {
  auto log = control({{"op", "log"}});
  if (!log) return {};
  return (*log)["requests"].get<std::vector<Json>>();
}

std::vector<Json> FakeBackendProcess::uploads(bool with_data, std::size_t from) {
  auto answer = control({{"op", "uploads"}, {"withoutData", !with_data}, {"from", from}});
  if (!answer) return {};
  return (*answer)["uploads"].get<std::vector<Json>>();
}

// Fetches the whole log again every 100 ms, so a request logged before this call counts too. The
// limit is looked at between rounds only, and a slow control call can carry the wait past it.
bool FakeBackendProcess::wait_request(const std::string& method, const std::string& path,
                                      std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    for (auto& r : requests())
      if (r.value("method", "") == method && r.value("path", "") == path) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

ProductProcess::ProductProcess(const std::string& executable) {
  char tmpl[] = "/tmp/murvo-e2e-log.XXXXXX";
  int fd = mkstemp(tmpl);
  // mkstemp has replaced the X's in `tmpl` by now; taken earlier, the path would name no file.
  log_path_ = tmpl;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Only the child writes to the log. log() opens it by its path, so it can be read while the
  // product runs and after stop(), until the destructor removes it.
  close(fd);
}

ProductProcess::~ProductProcess() {
  stop();
  std::remove(log_path_.c_str());
}

bool ProductProcess::running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

void ProductProcess::stop() { end_child(pid_); }

std::string ProductProcess::log() {
  std::ifstream in(log_path_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int run_shell(const std::string& command) {
  int status = std::system(command.c_str());
  // A command ended by a signal, or a shell that could not be started, gives -1. A command the
  // shell does not find gives 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Collects standard output only, and the exit status is dropped: a command that fails without
// output looks like one that had nothing to say.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

std::string make_tone(double seconds, int hertz, double volume, int rate) {
  // The name holds the frequency, the process id and the length in milliseconds: 1.5 s at 440 Hz
  // ends in "-1500.wav". Volume and rate are not part of it.
  std::string path = "/tmp/murvo-e2e-tone-" + std::to_string(hertz) + "-" + std::to_string(getpid()) + "-" +
                     std::to_string(static_cast<long>(seconds * 1000)) + ".wav";
  std::ostringstream cmd;
  cmd << "sox -q -n -r " << rate << " -c 1 -b 16 " << path << " synth " << seconds << " sine " << hertz << " vol "
      << volume;
  run_shell(cmd.str());
  return path;
}

void play_into_sink(const std::string& wav) { run_shell("paplay " + wav); }

SourceOutputEvents::SourceOutputEvents() {
  int o[2];
  if (pipe2(o, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(o[1], 1);
    execlp("pactl", "pactl", "subscribe", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(o[1]);
  fd_ = o[0];
}

SourceOutputEvents::~SourceOutputEvents() {
  end_child(pid_);
  if (fd_ >= 0) close(fd_);
}

// Keeps reading for the whole limit even when events come early, as only a quiet poll, the end of
// the stream or the passed deadline stops it. A limit of 0 still makes one poll and at most one
// read, which picks up what is already waiting. Both counters move here, so opened() also counts
// removals and closed() also counts new streams.
void SourceOutputEvents::pump(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&p, 1, static_cast<int>(std::max<long>(0, left))) <= 0) break;
    char chunk[4096];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (line.find("'new' on source-output") != std::string::npos) ++opened_;
      if (line.find("'remove' on source-output") != std::string::npos) ++closed_;
    }
    if (left <= 0) break;
  }
}

int SourceOutputEvents::opened(std::chrono::milliseconds limit) {
  pump(limit);
  return opened_;
}

int SourceOutputEvents::closed(std::chrono::milliseconds limit) {
  pump(limit);
  return closed_;
}

namespace {

// The owning application of a stream, from `pactl list source-outputs` or `sink-inputs`.
std::string stream_application(bool recording, int index) {
  // The text is read as blocks, each starting with an unindented header line. The application name
  // wins over the module mark because it returns at once. A stream that is no longer listed gives
  // an empty string.
  std::istringstream out(
      shell_output(std::string("pactl list ") + (recording ? "source-outputs" : "sink-inputs") + " 2>/dev/null"));
  std::string header = std::string(recording ? "Source Output #" : "Sink Input #") + std::to_string(index);
  bool in_block = false;
  std::string module;
  for (std::string line; std::getline(out, line);) {
    // The whole header is compared, so index 1 does not match "#12", and the next header ends the
    // block.
    if (line.rfind(recording ? "Source Output #" : "Sink Input #", 0) == 0) in_block = line == header;
    if (!in_block) continue;
    auto at = line.find("application.name = \"");
    if (at != std::string::npos) {
      // 20 is the length of the searched text up to and including its opening quote; the last
      // quote of the line ends the name, so a name may hold quotes itself.
      auto start = at + 20;
      return line.substr(start, line.rfind('"') - start);
    }
    if (line.find("Owner Module:") != std::string::npos && line.find("n/a") == std::string::npos) module = "module";
  }
  return module;  // a module's stream has no application
}

}  // namespace

StreamWatch::StreamWatch() {
  int o[2];
  if (pipe2(o, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(o[1], 1);
    // Into a pipe, C output is normally held back in blocks. stdbuf makes it go out line by line,
    // so that the time taken at the read is close to the event. stdbuf then turns into pactl by
    // exec, so pid_ is the process to end.
    execlp("stdbuf", "stdbuf", "-oL", "pactl", "subscribe", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(o[1]);
  fd_ = o[0];
  reader_ = std::thread([this] { run(); });
}

StreamWatch::~StreamWatch() {
  // The order matters: ending the child closes the last write end, the reader's read() then
  // returns 0 and run() leaves, and only then can the join finish. The descriptor is closed last
  // because the thread reads from it until then.
  end_child(pid_);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
}

void StreamWatch::run() {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n <= 0) return;
    // Taken before the lines are handled, since looking up an application runs pactl and would add
    // its time to the stamp. Lines that came in one read share one time.
    double at = wall_ms();
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      bool recording = line.find(" on source-output #") != std::string::npos;
      if (!recording && line.find(" on sink-input #") == std::string::npos) continue;
      // The number after the last '#': "Event 'new' on sink-input #37" gives 37.
      int index = std::atoi(line.c_str() + line.rfind('#') + 1);
      if (line.find("'new'") != std::string::npos) {
        // The lookup runs before the lock is taken, so a caller of streams_except() does not wait
        // for pactl.
        SoundStream stream{recording, index, stream_application(recording, index), at, -1};
        std::lock_guard lock(mutex_);
        streams_.push_back(stream);
      } else if (line.find("'remove'") != std::string::npos) {
        // Only a record still open is closed, so an earlier stream with the same index keeps its
        // time. A stream older than the watch has no record and its removal changes nothing.
        std::lock_guard lock(mutex_);
        for (auto& stream : streams_)
          if (stream.recording == recording && stream.index == index && stream.closed_ms < 0) stream.closed_ms = at;
      }
    }
  }
}

// Returns copies made under the lock, closed streams included. A stream whose owner was not found
// has an empty name and so is returned too, unless the caller lists "".
std::vector<SoundStream> StreamWatch::streams_except(const std::vector<std::string>& applications) {
  std::lock_guard lock(mutex_);
  std::vector<SoundStream> out;
  for (auto& stream : streams_)
    if (stream.application != "module" &&
        std::find(applications.begin(), applications.end(), stream.application) == applications.end())
      out.push_back(stream);
  return out;
}

// Looks at least once, even with a limit of 0. With no product stream seen yet it is true at once,
// so it does not show that one ever came.
bool StreamWatch::wait_product_idle(std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    auto streams = product_streams();
    if (std::none_of(streams.begin(), streams.end(), [](const SoundStream& s) { return s.closed_ms < 0; })) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Talks to the sound server through a PulseAudio main loop turned by hand on this thread: nothing
// is sent and no callback runs except inside pa_mainloop_iterate. Only streams the server confirms
// as ended are counted.
int end_product_recording_streams() {
  std::vector<int> targets = application_recording_streams();
  if (targets.empty()) return 0;
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "murvo-e2e");
  int ended = 0;
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
    // Each turn blocks until something happens. A refused or lost connection makes the state no
    // longer good, which ends the loop; the kill requests then return null and count as not ended.
    while (pa_context_get_state(context) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
      pa_mainloop_iterate(loop, 1, nullptr);
    for (int index : targets) {
      struct Answer {
        bool done = false, ok = false;
      } answer;
      pa_operation* op = pa_context_kill_source_output(
          context, static_cast<uint32_t>(index),
          [](pa_context*, int success, void* data) {
            auto* a = static_cast<Answer*>(data);
            a->done = true;
            a->ok = success != 0;
          },
          &answer);
      // The callback writes into `answer` on this stack frame, so the loop must not leave while
      // the context is good and the reply is still due.
      while (op && !answer.done && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        pa_mainloop_iterate(loop, 1, nullptr);
      if (op) pa_operation_unref(op);
      if (answer.ok) ++ended;
    }
  }
  // The context uses the loop's API, so it is released before the loop is freed.
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return ended;
}

SinkPlayer::SinkPlayer(const std::string& wav) {
  pid_ = fork();
  if (pid_ == 0) {
    // A short latency, as a microphone's periods are: at paplay's default the null sink renders in
    // blocks of up to two seconds, and a recording stream that connects waits for the next one. Not
    // shorter: a player that runs dry on a busy machine is heard as digital silence.
    execlp("paplay", "paplay", "--latency-msec=100", wav.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

SinkPlayer::~SinkPlayer() { end_child(pid_); }

bool SinkPlayer::playing() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

// Each character adds 6 bits and each full 8 are taken off the top. For "TWFu", T (19) and W (22)
// make 1238; shifted right by the 4 bits left over this is 77, 'M', and the whole gives "Man".
// Characters outside the alphabet, line breaks included, are skipped, and leftover bits at the end
// are dropped.
std::string base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;  // padding
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// Accepts just the plain layout: a 44-byte header with "fmt " at 12 and "data" at 36, then samples
// to the end of the file. A file with extra chunks is refused even if it is valid WAV.
std::optional<PcmWav> parse_pcm_wav(const std::string& bytes) {
  auto u32 = [&](std::size_t at) {
    // The casts to an unsigned byte stop bytes of 0x80 and up from being sign-extended into the
    // higher bits.
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  auto u16 = [&](std::size_t at) { return unsigned(std::uint8_t(bytes[at])) | unsigned(std::uint8_t(bytes[at + 1])) << 8; };
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0 ||
      bytes.compare(12, 4, "fmt ") != 0 || bytes.compare(36, 4, "data") != 0 || u16(20) != 1)
    return std::nullopt;
  PcmWav wav;
  wav.channels = static_cast<int>(u16(22));
  wav.rate = static_cast<int>(u32(24));
  wav.bits = static_cast<int>(u16(34));
  std::size_t data = u32(40);
  // Both sizes must agree with the file: one second of 48 kHz mono has 96000 data bytes, 96036 in
  // the RIFF field and 96044 bytes in all. A cut-off recording, or one whose sizes were never
  // filled in, fails here.
  if (wav.bits != 16 || u32(4) != 36 + data || 44 + data != bytes.size()) return std::nullopt;
  wav.samples.resize(data / 2);
  for (std::size_t i = 0; i < wav.samples.size(); ++i) wav.samples[i] = static_cast<std::int16_t>(u16(44 + 2 * i));
  return wav;
}

std::optional<PcmWav> decode_webm_opus(const std::string& bytes) {
  // The names depend on the process id alone, so two calls in one process must not overlap.
  std::string base = "/tmp/murvo-e2e-upload-" + std::to_string(getpid());
  std::string webm = base + ".webm", raw = base + ".raw";
  {
    std::ofstream out(webm, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return std::nullopt;
  }
  // Debian's GStreamer: the demuxer, Opus decoder and converters of plugins-good and -base
  int rc = run_shell("gst-launch-1.0 -q filesrc location=" + webm +
                     " ! matroskademux ! opusdec ! audioconvert ! audioresample ! "
                     "audio/x-raw,format=S16LE,channels=1,rate=16000 ! filesink location=" +
                     raw + " >/dev/null 2>&1");
  std::ifstream in(raw, std::ios::binary);
  std::string pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both files go before the result is judged, so a later run that fails cannot pick up this one's
  // samples.
  std::remove(webm.c_str());
  std::remove(raw.c_str());
  if (rc != 0 || pcm.empty()) return std::nullopt;
  PcmWav wav;
  wav.rate = 16000;
  wav.channels = 1;
  wav.bits = 16;
  wav.samples.resize(pcm.size() / 2);
  for (std::size_t i = 0; i < wav.samples.size(); ++i)
    wav.samples[i] =
        static_cast<std::int16_t>(unsigned(std::uint8_t(pcm[2 * i])) | unsigned(std::uint8_t(pcm[2 * i + 1])) << 8);
  return wav;
}

Dropout longest_dropout(const PcmWav& wav) {
  // levels of 2.5-ms pieces: a gap of k whole silent pieces is between k and k + 2 pieces long
  const std::size_t piece = static_cast<std::size_t>(wav.rate / 400);
  std::vector<double> rms;
  for (std::size_t at = 0; piece > 0 && at + piece <= wav.samples.size(); at += piece) {
    double sum = 0;
    for (std::size_t i = at; i < at + piece; ++i) sum += double(wav.samples[i]) * wav.samples[i];
    rms.push_back(std::sqrt(sum / piece));
  }
  if (rms.empty()) return {};
  std::vector<double> sorted = rms;
  std::sort(sorted.begin(), sorted.end());
  // The median stands for the tone as long as the tone fills more than half of the file. For pure
  // silence it is 0, no piece lies under a quarter of it, and no dropout is reported.
  double level = sorted[sorted.size() / 2];
  // the tone runs from the first piece that holds it to the last
  auto first = std::find_if(rms.begin(), rms.end(), [&](double r) { return r >= level / 2; });
  // base() of the reverse iterator points one past the last loud piece, so the silence after the
  // tone is not counted, just as `first` leaves out the silence before it.
  auto last = std::find_if(rms.rbegin(), rms.rend(), [&](double r) { return r >= level / 2; }).base();
  std::size_t run = 0, longest = 0, ends = 0;
  for (auto it = first; it < last; ++it) {
    run = *it < level / 4 ? run + 1 : 0;
    // `ends` is one past the newest silent piece, so `ends - longest` is where the run began. Of
    // equally long runs the first is kept.
    if (run > longest) longest = run, ends = std::size_t(it - rms.begin()) + 1;
  }
  if (longest == 0) return {};
  return {double((longest + 1) * piece) / wav.rate, double((ends - longest) * piece) / wav.rate,
          double(std::size_t(first - rms.begin()) * piece) / wav.rate};
}

// Runs a two-term recurrence over all samples for each frequency and compares the resulting power.
// For 1000 Hz at 16 kHz, w is 2π/16 and c about 1.848. A tie keeps the earlier frequency: with no
// samples every power is 0 and the first one wins. An empty list gives 0.
int loudest_frequency(const PcmWav& wav, const std::vector<int>& frequencies) {
  int best = 0;
  double best_power = -1;
  for (int f : frequencies) {
    double w = 2 * M_PI * f / wav.rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (auto sample : wav.samples) {
      double s0 = sample / 32768.0 + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (power > best_power) {
      best_power = power;
      best = f;
    }
  }
  return best;
}

bool seed_session_token(const std::string& token) {
  // printf %s adds no newline, which would otherwise reach secret-tool as part of its input.
  return run_shell("printf %s '" + token +
                   "' | secret-tool store --label='Murvo session' service com.murvo.desktop account session") == 0;
}

// No key is named in the mask, so the mode applies to the whole keyboard. It is a setting of the X
// server, not of this connection, and affects the other clients as well.
bool set_key_repeat(bool on) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XKeyboardControl control{};
  control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
  XChangeKeyboardControl(d, KBAutoRepeatMode, &control);
  // Waits until the server has handled the request, so the mode is in force when this returns.
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool disable_key_repeat() { return set_key_repeat(false); }

// Milliseconds since the Unix epoch, the same scale as Date.now() in a page. The waits use the
// steady clock instead, which a change of the system time does not move.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Failure and an empty answer look the same, so a script whose success must be seen has to return
// some text, such as 'ok'.
std::string page_eval(HarnessClient& app, const std::string& script) {
  auto answer = app.call("harness:eval", {{"script", script}}, "main", std::chrono::seconds(30));
  if (!answer || !answer->ok) return "";
  return answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump();
}

bool wait_page(HarnessClient& app) {
  auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    // The three parts are joined into one text: a blank page gives "about:complete", and a page
    // marked for reload gives "murvo:completeold". The mark sits on the window and goes away with
    // the old document, so only the new page can match.
    if (page_eval(app, "return location.protocol + document.readyState + (window.__e2eOld ? 'old' : '');") ==
        "murvo:complete")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool reload_page(HarnessClient& app) {
  // The timer lets the script return its answer before the reload tears the page down.
  return page_eval(app, "window.__e2eOld = true; setTimeout(() => location.reload(), 0); return 'ok';") == "ok" &&
         wait_page(app);
}

bool restart_page(HarnessClient& app, FakeBackendProcess& backend, const std::map<std::string, std::string>& storage,
                  const std::string& hotkey) {
  // the page saves records in its own complete form: ours must be part of what it holds
  std::string write,
      check =
          "const kept = (ours, theirs) => { try { const a = JSON.parse(ours), b = JSON.parse(theirs);\n"
          "  if (Array.isArray(a)) return Array.isArray(b) && a.length === b.length;\n"
          "  if (a && typeof a === 'object') return Object.keys(a).every((k) => JSON.stringify(a[k]) === JSON.stringify(b?.[k]));\n"
          "  return ours === theirs; } catch { return ours === theirs; } };\nreturn [";
  // dump() turns keys and values into quoted, escaped literals that can stand in the script as
  // they are.
  for (auto& [key, value] : storage) {
    write += "localStorage.setItem(" + Json(key).dump() + ", " + Json(value).dump() + ");\n";
    // An object is kept when each of our fields is unchanged: {"a":1} is kept in {"a":1,"b":2}.
    // Arrays are compared by length alone, anything else by exact text. The trailing comma adds no
    // element to the array.
    check += "kept(" + Json(value).dump() + ", localStorage.getItem(" + Json(key).dump() + ")),";
  }
  write += "window.__e2eOld = true; setTimeout(() => location.reload(), 0); return 'ok';";
  check += "].every(Boolean) ? 'same' : 'changed';";
  // a page still starting saves its own settings record and may overwrite ours before the reload:
  // then the new page started on its own, and the records are written once more
  bool started_on_ours = false;
  std::size_t page_from = 0;
  for (int round = 0; round < 5 && !started_on_ours; ++round) {
    // Sent before the reload, because the new page may make its requests before wait_page returns.
    backend.control({{"op", "reset"}});
    // Taken again each round ahead of the reload, so the wait for the hotkey registration starts
    // from the events of the last reload.
    page_from = app.event_count();
    // The comma operator prints the reason and then returns false; the other steps fail the same
    // way.
    if (page_eval(app, write) != "ok") return std::fprintf(stderr, "restart_page: storage not written\n"), false;
    if (!wait_page(app)) return std::fprintf(stderr, "restart_page: the page did not load again\n"), false;
    started_on_ours = page_eval(app, check) == "same";
  }
  if (!started_on_ours) return std::fprintf(stderr, "restart_page: the records did not stay\n"), false;
  if (!backend.wait_request("GET", "/api/auth/session", std::chrono::seconds(60)))
    return std::fprintf(stderr, "restart_page: no session restore\n"), false;
  if (!backend.wait_request("GET", "/ready", std::chrono::seconds(60)))
    return std::fprintf(stderr, "restart_page: no readiness check\n"), false;
  // The new page listens, then registers. Its call is logged as it starts on the UI thread, and
  // the slot held the same hotkey for the old page: a probe of the page (answered through the
  // UI thread, after the registration's body) and then the slot itself say it is done.
  if (!app.wait_page_calls({"register_global_hotkey"}, page_from))
    return std::fprintf(stderr, "restart_page: the new page never registered its hotkey\n"), false;
  if (page_eval(app, "return 'ok';") != "ok") return std::fprintf(stderr, "restart_page: the page stopped answering\n"), false;
  OJson slots;
  if (!app.wait_hotkey_slot("dictation", hotkey, &slots))
    return std::fprintf(stderr, "restart_page: the hotkey is not held; slots %s\n", slots.dump().c_str()), false;
  if (!wait_dictation_gate_open(app)) return std::fprintf(stderr, "restart_page: dictation stayed blocked\n"), false;
  return true;
}

// Any value of the gate other than "open", and a page with neither element, means asking again 10
// ms later.
bool wait_dictation_gate_open(HarnessClient& app) {
  auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    std::string gate = page_eval(app,
                                 "const g = document.querySelector('[data-dictation-gate]');"
                                 "if (g) return g.dataset.dictationGate;"
                                 "return document.querySelector('[data-slip-state]') ? 'open' : '';");
    if (gate == "open") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool wait_dictation_idle(HarnessClient& app) {
  auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    std::string state = page_eval(app, "return document.querySelector('[data-slip-state]')?.dataset.slipState ?? '';");
    // An empty state means that the slip is not there yet, or that the page did not answer, and
    // does not count as idle. The gate wait has 60 seconds of its own, on top of the time spent
    // here.
    if (!state.empty() && state != "recording" && state != "processing") return wait_dictation_gate_open(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace murvo::testing
