/*
 * Turns the backend's reply bodies into checked records and writes the record that answers a
 * transcription. Both deserialize methods first pass the body through parse_record, which holds
 * the rules for the document as a whole, and then check the types of the fields they know; one
 * wrong type refuses the whole body. The receipt and timings are carried as raw JSON, and
 * normalize_privacy_receipt later checks and renames the receipt's members.
 * TranscriptionResult::to_json then fixes the order of the outer keys. No state is kept between
 * calls.
 */
#include "transcription/records.h"

#include <cmath>
#include <set>

namespace murvo {
namespace {

// Deeper values are refused rather than risk the stack when they are written out again.
constexpr int kMaxDepth = 128;

std::unexpected<std::string> refused() { return std::unexpected(std::string("error decoding response body")); }

// Strict reading: exactly one JSON value with only blank, tab, LF or CR around it (no byte order
// mark), a top-level object, and none of `known` twice at its top level. Unknown keys may repeat;
// nested objects keep the later of two members.
std::expected<JsonValue, std::string> parse_record(std::string_view body, std::initializer_list<std::string_view> known) {
  // The JSON library skips a leading byte order mark by itself, so the mark has to be caught
  // before parsing.
  if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF && static_cast<unsigned char>(body[1]) == 0xBB &&
      static_cast<unsigned char>(body[2]) == 0xBF)
    return refused();
  bool bad = false;
  bool top_is_object = false;
  std::set<std::string, std::less<>> seen;
  // The callback returns true throughout, so nothing is cut out of the value while it is read; a
  // broken rule only sets `bad`, which is looked at once parsing is over.
  auto callback = [&](int depth, JsonValue::parse_event_t event, JsonValue& parsed) {
    using E = JsonValue::parse_event_t;
    if (event == E::object_start || event == E::array_start) {
      // Depth is the number of containers already open. The outermost one starts at 0, so 128
      // nested levels pass and the 129th is refused.
      if (depth >= kMaxDepth) bad = true;
      if (depth == 0 && event == E::object_start) top_is_object = true;
    } else if (event == E::key && depth == 1 && top_is_object) {
      const auto& key = parsed.get_ref<const std::string&>();
      // Only known keys enter `seen`: a second top-level "text" fails the insert and refuses the
      // body, while a repeated unknown key is never recorded.
      for (auto k : known)
        if (k == key && !seen.insert(key).second) bad = true;
    } else if (event == E::value && parsed.is_number_float() && !std::isfinite(parsed.get<double>())) {
      bad = true;
    }
    return true;
  };
  JsonValue value = JsonValue::parse(body.begin(), body.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded() || bad || !value.is_object()) return refused();
  return value;
}

bool string_or_null(const JsonValue& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() || it->is_string();
}

// Call string_or_null on the same key first: any other type makes get throw here. An absent key
// and an explicit null both give nullopt.
std::optional<std::string> optional_string(const JsonValue& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<BackendTranscriptionResponse, std::string> BackendTranscriptionResponse::deserialize(std::string_view body) {
  auto parsed = parse_record(body, {"text", "provider", "warnings", "detected_language", "privacy_receipt", "timings"});
  if (!parsed) return std::unexpected(parsed.error());
  const JsonValue& obj = *parsed;
  auto text = obj.find("text");
  if (text == obj.end() || !text->is_string()) return refused();
  if (!string_or_null(obj, "provider") || !string_or_null(obj, "detected_language")) return refused();
  BackendTranscriptionResponse out;
  // Absent or null leaves the optional empty, and [] gives an empty list. One item that is not a
  // string refuses the whole reply, not just that item.
  if (auto w = obj.find("warnings"); w != obj.end() && !w->is_null()) {
    if (!w->is_array()) return refused();
    std::vector<std::string> warnings;
    for (const auto& item : *w) {
      if (!item.is_string()) return refused();
      warnings.push_back(item.get<std::string>());
    }
    out.warnings = std::move(warnings);
  }
  out.text = text->get<std::string>();
  out.provider = optional_string(obj, "provider");
  out.detected_language = optional_string(obj, "detected_language");
  if (auto r = obj.find("privacy_receipt"); r != obj.end()) out.privacy_receipt = *r;
  if (auto t = obj.find("timings"); t != obj.end()) out.timings = *t;
  return out;
}

std::expected<BackendErrorResponse, std::string> BackendErrorResponse::deserialize(std::string_view body) {
  auto parsed = parse_record(body, {"detail"});
  if (!parsed) return std::unexpected(parsed.error());
  if (!string_or_null(*parsed, "detail")) return refused();
  return BackendErrorResponse{optional_string(*parsed, "detail")};
}

// All or nothing: the four strings and the number must be present with the right type, or there is
// no receipt. Members not named here are dropped, and the milliseconds become a double, so 12 is
// written as 12.0.
std::optional<JsonValue> normalize_privacy_receipt(const JsonValue& value) {
  if (!value.is_object()) return std::nullopt;
  static constexpr std::pair<const char*, const char*> kStrings[] = {
      {"audio_retention_policy", "audioRetentionPolicy"},
      {"audio_received_at", "audioReceivedAt"},
      {"transcribed_at", "transcribedAt"},
      {"audio_discarded_at", "audioDiscardedAt"},
  };
  JsonValue out = JsonValue::object();
  for (const auto& [from, to] : kStrings) {
    auto it = value.find(from);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    out[to] = *it;
  }
  auto ms = value.find("audio_in_memory_ms");
  if (ms == value.end() || !ms->is_number()) return std::nullopt;
  out["audioInMemoryMs"] = ms->get<double>();
  return out;
}

nlohmann::ordered_json TranscriptionResult::to_json() const {
  using OJson = nlohmann::ordered_json;
  OJson out = OJson::object();
  out["text"] = text;
  out["provider"] = provider;
  out["copied"] = copied;
  out["warnings"] = warnings;
  // Absent optionals are written as null rather than left out, so the record has the same keys in
  // every answer.
  out["detectedLanguage"] = detected_language ? OJson(*detected_language) : OJson(nullptr);
  // Converted member by member from the sorted value, so the byte order of keys carries over.
  out["privacyReceipt"] = privacy_receipt ? OJson(*privacy_receipt) : OJson(nullptr);
  out["timings"] = OJson(timings);
  return out;
}

std::string TranscriptionResult::serialize() const { return to_json().dump(); }

}  // namespace murvo
