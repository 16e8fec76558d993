#pragma once
// The JSON records around one transcription: the backend's success and failure replies, the
// privacy receipt conversion and the command's result. Pure: no input or output.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace murvo {

// Generic values (receipt, timings) keep one member per key and write keys in byte order.
using JsonValue = nlohmann::json;

struct BackendTranscriptionResponse {
  std::string text;
  std::optional<std::string> provider;
  std::optional<std::vector<std::string>> warnings;
  std::optional<std::string> detected_language;
  JsonValue privacy_receipt;  // null when absent
  JsonValue timings;          // null when absent

  // The failure text is never shown; callers report their own.
  static std::expected<BackendTranscriptionResponse, std::string> deserialize(std::string_view body);
};

struct BackendErrorResponse {
  std::optional<std::string> detail;

  static std::expected<BackendErrorResponse, std::string> deserialize(std::string_view body);
};

// The backend's snake_case receipt as the camelCase object, or nothing when it is incomplete.
std::optional<JsonValue> normalize_privacy_receipt(const JsonValue& value);

struct TranscriptionResult {
  std::string text;
  std::string provider;
  bool copied = false;
  std::vector<std::string> warnings;
  std::optional<std::string> detected_language;
  std::optional<JsonValue> privacy_receipt;
  JsonValue timings;

  // Keys in the record's fixed order: text, provider, copied, warnings, detectedLanguage,
  // privacyReceipt, timings.
  nlohmann::ordered_json to_json() const;
  std::string serialize() const;
};

}  // namespace murvo
