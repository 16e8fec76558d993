#pragma once
// The process-wide capture state behind the four meeting commands, and the meetings folder:
// <app data>/meetings/<id>/{mic.wav, system.wav, segments.json, extraction.json}.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "meeting_capture/capture_workers.h"
#include "meeting_capture/dsp.h"

namespace murvo {

enum class MeetingCaptureState { idle, recording, error };

struct MeetingCaptureSession {
  std::optional<std::string> started_at;
  std::optional<std::string> mic_path;
  std::optional<std::string> system_path;
  std::optional<std::string> error_reason;
  std::uint32_t sample_rate_hz = kCaptureRateHz;
  MeetingCaptureState state = MeetingCaptureState::idle;
  std::optional<std::filesystem::path> meeting_dir;
  std::uint64_t mic_samples_written = 0;
  std::uint64_t system_samples_written = 0;
  std::optional<CaptureWorkers> workers;
};

struct MeetingCapture {
  std::mutex mutex;
  MeetingCaptureSession session;
  // Counts the starts and stops, so the application's view of the work under way takes them in
  // their order.
  std::uint64_t generation = 0;
};

// MEETING_CAPTURE: created on first use, never destroyed.
MeetingCapture& meeting_capture();
MeetingCaptureSession init_meeting_capture();

std::string_view meeting_state_name(MeetingCaptureState state);
Json meeting_status_json(const MeetingCaptureSession& session);

// "mic capture failed: {e}", "system capture failed: {e}", both joined by "; ", or none.
std::optional<std::string> capture_failure_reason(const CaptureWorkersOutcome& outcome);

// Each of \ / : * ? " < > | becomes "-".
std::string sanitize_file_name(std::string_view name);
// The one JSON value the file holds, or none (missing, unreadable, not exactly one value).
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

inline constexpr std::string_view kEmptySegments = "[]";
inline constexpr std::string_view kEmptyExtraction =
    R"({"summary":"","actionItems":[],"decisions":[],"openQuestions":[],"keyDates":[],"keyNumbers":[]})";

}  // namespace murvo
