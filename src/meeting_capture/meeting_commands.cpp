/*
 * Implements starting, stopping, querying and listing meetings around one process-wide capture
 * session. A start creates a fresh folder, fills in the session and launches the workers; a stop
 * joins them, stores their totals and writes empty JSON results, which the listing reads back from
 * disk. One mutex guards the session, and start and stop hold it throughout, even while threads
 * are started or joined, so a status request waits for them. Each success takes a generation
 * number under that lock and is announced to the application's work view after its release.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "local_data/app_data_dir.h"
#include "local_data/files.h"
#include "local_data/strict_json.h"
#include "meeting_capture/meeting_capture.h"

namespace murvo {
namespace {

constexpr unsigned kDirMode = 0700;
// "epoch-{secs}", then "-2", "-3", ... when a folder of that name exists.
constexpr int kMaxFolderAttempts = 10000;

// Used when the application has no audio host, so the workers still get a valid reference and the
// absence surfaces as an ordinary device error.
class NoAudioHost final : public platform::AudioHost {
 public:
  platform::Result<std::unique_ptr<platform::InputDevice>> default_input_device() override {
    return platform::fail("no audio host");
  }
  platform::Result<std::unique_ptr<platform::OutputDevice>> default_output_device() override {
    return platform::fail("no audio host");
  }
};

Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// A path may hold bytes that are not valid UTF-8, which JSON text cannot carry. The session
// therefore keeps this text for replies and `meeting_dir` as the real path for file access.
std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before the epoch gives 0 instead of wrapping round to a huge unsigned number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// A new meeting folder of its own: an existing one is never reused, so no earlier recording is
// truncated by a start in the same second. Gives the folder's name, which is the meeting id.
std::expected<std::string, int> create_meeting_dir(const std::filesystem::path& meetings, const std::string& base) {
  if (auto made = create_dirs(meetings, kDirMode); !made) return std::unexpected(made.error());
  for (int n = 1; n <= kMaxFolderAttempts; ++n) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    std::filesystem::path dir = meetings / sanitize_file_name(name);
    // mkdir tests and creates in one step, so two callers cannot both claim a folder. If epoch-100
    // and epoch-100-2 exist, the third attempt makes epoch-100-3. Errors other than EEXIST end the
    // search, since another name would not cure them.
    if (::mkdir(dir.c_str(), kDirMode) == 0) return name;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

// Stops a running capture when the application quits or restarts, so both files are finalised.
struct StopCaptureBeforeExit {
  // Not owned: the application object must still be alive when the job runs.
  App* app;
  // The lock is dropped before stopping, because stop_meeting_capture takes the same non-recursive
  // mutex and would deadlock. Should another stop get in between, this one is refused and its
  // error is ignored.
  void operator()() const {
    bool recording;
    {
      std::lock_guard lock(meeting_capture().mutex);
      recording = meeting_capture().session.state == MeetingCaptureState::recording;
    }
    if (recording) (void)stop_meeting_capture(*app);
  }
};

void register_exit_job(App& app) { add_before_exit_once(app, StopCaptureBeforeExit{&app}); }

}  // namespace

MeetingCaptureSession init_meeting_capture() { return MeetingCaptureSession{}; }

MeetingCapture& meeting_capture() {
  // The initialiser of a local static runs once, even if several threads make the first call
  // together.
  static MeetingCapture* capture = [] {
    auto* c = new MeetingCapture;  // lives to the end of the process, threads may outlast main
    c->session = init_meeting_capture();
    return c;
  }();
  return *capture;
}

std::string_view meeting_state_name(MeetingCaptureState state) {
  switch (state) {
    case MeetingCaptureState::idle:
      return "idle";
    case MeetingCaptureState::recording:
      return "recording";
    case MeetingCaptureState::error:
      return "error";
  }
  return "idle";
}

// Unset fields are written as null rather than left out, so a reader finds the same keys in every
// state.
Json meeting_status_json(const MeetingCaptureSession& s) {
  Json out = Json::object();
  out["state"] = meeting_state_name(s.state);
  out["startedAt"] = opt(s.started_at);
  out["micPath"] = opt(s.mic_path);
  out["systemPath"] = opt(s.system_path);
  out["errorReason"] = opt(s.error_reason);
  out["sampleRateHz"] = s.sample_rate_hz;
  return out;
}

std::optional<std::string> capture_failure_reason(const CaptureWorkersOutcome& outcome) {
  const auto& mic = outcome.mic_result;
  const auto& system = outcome.system_result;
  // The double failure is tested first; otherwise the microphone's text would hide the system
  // track's.
  if (!mic && !system) return "mic capture failed: " + mic.error() + "; system capture failed: " + system.error();
  if (!mic) return "mic capture failed: " + mic.error();
  if (!system) return "system capture failed: " + system.error();
  return std::nullopt;
}

// Works byte by byte without harming UTF-8, because the replaced characters are ASCII and never
// occur inside a multi-byte sequence. Generated names such as epoch-100-2 pass unchanged.
std::string sanitize_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '-';
  return out;
}

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  auto value = parse_json_text(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

CommandResult list_meetings(App& app) {
  auto data = ensure_app_data_dir(app);
  if (!data) return std::unexpected(data.error());
  std::filesystem::path meetings = *data / "meetings";
  struct stat st {};
  // No folder yet means no meetings, so a listing before the first start gives an empty array, not
  // an error.
  if (::stat(meetings.c_str(), &st) != 0) return Json::array();

  std::error_code ec;
  std::filesystem::directory_iterator it(meetings, ec);
  if (ec) return std::unexpected("could not read meetings dir: " + os_error_text(ec.value()));
  std::vector<std::pair<std::string, Json>> found;
  // An error while advancing ends the walk, and the meetings gathered so far are still returned.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code kind_ec;
    if (!std::filesystem::is_directory(entry.path(), kind_ec) || kind_ec) continue;  // links followed
    std::string name = entry.path().filename().native();
    // The name becomes a JSON string, which must be valid UTF-8; such a folder is skipped rather
    // than listed under an altered id.
    if (!is_valid_utf8(name)) continue;
    // A missing or unparsable file becomes null, so a meeting still being recorded, whose JSON
    // files are written at the stop, is listed all the same.
    auto record = [&](const char* file) -> Json {
      auto value = read_json_file(entry.path() / file);
      // Passed through as parsed: compact, members in ascending key order.
      return value ? Json::parse(value->dump()) : Json(nullptr);
    };
    Json summary = Json::object();
    summary["id"] = name;
    summary["startedAt"] = name;
    summary["segments"] = record("segments.json");
    summary["extraction"] = record("extraction.json");
    found.emplace_back(name, std::move(summary));
  }
  // Descending text order: epoch-1700000005 comes before epoch-1700000000, and epoch-1700000000-2
  // before the name without a suffix.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json out = Json::array();
  for (auto& [id, summary] : found) out.push_back(std::move(summary));
  return out;
}

namespace {

// `changed` is set to the capture's new generation once it has started.
CommandResult start_capture(App& app, MeetingCapture& capture, std::optional<std::uint64_t>& changed) {
  std::lock_guard lock(capture.mutex);
  MeetingCaptureSession& s = capture.session;
  // Only a running capture blocks a start; after an error the next start may go ahead.
  if (s.state == MeetingCaptureState::recording)
    return std::unexpected(std::string("Meeting capture is already running."));

  std::string base_id = "epoch-" + std::to_string(unix_seconds_now());
  auto data = ensure_app_data_dir(app);
  if (!data) return std::unexpected(data.error());
  std::filesystem::path meetings = *data / "meetings";
  auto id = create_meeting_dir(meetings, base_id);
  if (!id) return std::unexpected("could not create meeting dir: " + os_error_text(id.error()));
  std::filesystem::path meeting_dir = meetings / sanitize_file_name(*id);
  std::filesystem::path mic_path = meeting_dir / "mic.wav";
  std::filesystem::path system_path = meeting_dir / "system.wav";

  // The session is first touched here, so a failure to find or create the folder leaves the
  // previous capture's paths and error reason in place.
  s.started_at = *id;
  s.mic_path = path_text(mic_path);
  s.system_path = path_text(system_path);
  s.error_reason.reset();
  s.sample_rate_hz = kCaptureRateHz;
  // Set before the workers exist, but the held lock keeps it from view until they have started or
  // the state has become `error`.
  s.state = MeetingCaptureState::recording;
  s.mic_samples_written = 0;
  s.system_samples_written = 0;
  s.meeting_dir = meeting_dir;

  // Static because the workers are built on a reference to the host and run on after this function
  // returns.
  static NoAudioHost no_audio;
  platform::AudioHost& host = app.platform.audio ? *app.platform.audio : no_audio;
  auto workers = start_capture_workers(mic_path, system_path, audio_capture_workers(host));
  // The new folder and its paths stay in the session, while `changed` stays empty, so the work
  // view is not told of this attempt.
  if (!workers) {
    s.state = MeetingCaptureState::error;
    s.error_reason = workers.error();
    return std::unexpected(workers.error());
  }
  s.workers = std::move(*workers);
  // Reached only with running workers, so a process that never records registers no exit job.
  register_exit_job(app);
  // Numbered under the lock, so the numbers follow the real order of events even if the
  // announcements, made without it, overtake each other: a first start gets 1 and its stop 2.
  changed = ++capture.generation;

  Json out = Json::object();
  out["state"] = meeting_state_name(s.state);
  out["micPath"] = *s.mic_path;
  out["systemPath"] = *s.system_path;
  out["sampleRateHz"] = s.sample_rate_hz;
  return out;
}

// `changed` is set to the capture's new generation once it has stopped.
CommandResult stop_capture(MeetingCapture& capture, std::optional<std::uint64_t>& changed) {
  std::lock_guard lock(capture.mutex);
  MeetingCaptureSession& s = capture.session;
  if (s.state != MeetingCaptureState::recording) return std::unexpected(std::string("Meeting capture is not running."));
  if (!s.mic_path) return std::unexpected(std::string("missing mic_path on running capture"));
  if (!s.system_path) return std::unexpected(std::string("missing system_path on running capture"));
  std::string mic_path = *s.mic_path;
  std::string system_path = *s.system_path;

  std::optional<CaptureWorkers> workers = std::move(s.workers);
  // Moving out of an optional leaves it holding a moved-from value; the reset is what makes the
  // session show no workers.
  s.workers.reset();
  // By default both results are successes and both counts zero, which is what stands if there are
  // no workers to stop.
  CaptureWorkersOutcome outcome;
  if (workers) outcome = stop_capture_workers(std::move(*workers));

  std::optional<std::string> reason = capture_failure_reason(outcome);
  s.mic_samples_written = outcome.mic_samples_written;
  s.system_samples_written = outcome.system_samples_written;
  // A failed track does not fail the stop: the state returns to `idle`, and the reason is kept in
  // the session, where the status command shows it.
  s.state = MeetingCaptureState::idle;
  s.error_reason = std::move(reason);
  changed = ++capture.generation;

  // Once written, these turn the nulls in the meeting's listing into an empty array and an object
  // with empty fields.
  if (s.meeting_dir) {
    // Failures here are not reported: the capture has already ended and its files are complete.
    (void)write_file_atomic(*s.meeting_dir / "segments.json", kEmptySegments);
    (void)write_file_atomic(*s.meeting_dir / "extraction.json", kEmptyExtraction);
  }

  Json out = Json::object();
  out["state"] = meeting_state_name(s.state);
  out["micPath"] = mic_path;
  out["systemPath"] = system_path;
  out["micSamplesWritten"] = s.mic_samples_written;
  out["systemSamplesWritten"] = s.system_samples_written;
  out["sampleRateHz"] = s.sample_rate_hz;
  return out;
}

}  // namespace

// The work view hears of a start or stop after the capture's lock is let go: a stop may set off
// the restart that waited for it.
CommandResult start_meeting_capture(App& app) {
  std::optional<std::uint64_t> changed;
  CommandResult out = start_capture(app, meeting_capture(), changed);
  // Empty after a refused or failed start, which must not mark a capture as under way.
  if (changed) app.work.set(WorkFlag::meeting_capture, true, *changed);
  return out;
}

CommandResult stop_meeting_capture(App& app) {
  std::optional<std::uint64_t> changed;
  CommandResult out = stop_capture(meeting_capture(), changed);
  if (changed) app.work.set(WorkFlag::meeting_capture, false, *changed);
  return out;
}

CommandResult meeting_capture_status(App&) {
  MeetingCapture& capture = meeting_capture();
  // Guards against reading the session while a start or stop is halfway through changing it.
  std::lock_guard lock(capture.mutex);
  return meeting_status_json(capture.session);
}

}  // namespace murvo
