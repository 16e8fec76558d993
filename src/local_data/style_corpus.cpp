/*
 * Reads a JSON status file as a checked record, returns that record as JSON, and deletes the file
 * on request. A status call goes from path to stat, bytes, UTF-8 test and parse, and the record is
 * then written out anew, so unknown keys do not reach the caller. A missing file is normal for
 * both commands: one answers with the default record, the other with null.
 */
#include "local_data/style_corpus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <set>

#include "local_data/app_data_dir.h"
#include "local_data/files.h"
#include "local_data/strict_json.h"

namespace murvo {
namespace {

constexpr const char* kFileName = "style_corpus_status.json";

// The library's own type_name says `number` for every number, so integers and floats are told
// apart here and quoted: 3.5 gives floating point `3.5`, while true gives just boolean.
std::string type_name(const nlohmann::json& v) {
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  return v.type_name();
}

std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& v, const char* key) {
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) return std::optional<std::string>{v.get<std::string>()};
  return std::unexpected("invalid type: " + type_name(v) + ", expected a string or null for `" + key + "`");
}

}  // namespace

std::expected<std::filesystem::path, std::string> style_corpus_status_path(App& app) {
  auto dir = ensure_app_data_dir(app);
  if (!dir) return std::unexpected(dir.error());
  return *dir / kFileName;
}

std::expected<StyleCorpusStatus, std::string> parse_style_corpus_status(std::string_view text) {
  // The reader keeps the last of two equal keys, so duplicates are caught while parsing. Keys
  // outside the record are ignored altogether, twice or not.
  static const std::set<std::string, std::less<>> known = {"indexed_messages", "last_synced_at", "provider",
                                                           "connected_account"};
  std::optional<std::string> duplicate;
  std::set<std::string> seen;
  nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                nlohmann::json& parsed) {
    // Depth 1 means a key of the outermost object; deeper keys are not counted. With
    // {"provider":"a","provider":"b"} the second insert finds the key present and `duplicate` is
    // set; the first one found is kept.
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !duplicate) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (known.contains(key) && !seen.insert(key).second) duplicate = key;
    }
    // False would drop the parsed item from the result.
    return true;
  };
  auto parsed = parse_json_text(text, watch);
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& value = *parsed;
  if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");
  if (!value.is_object()) return std::unexpected("invalid type: " + type_name(value) + ", expected a status object");

  StyleCorpusStatus status;
  if (auto it = value.find("indexed_messages"); it != value.end()) {
    const auto& n = *it;
    // The parser stores an integer without a minus sign as unsigned and one with it as signed. So
    // 4294967295 passes, 4294967296 and -1 are out of range, and 5.0 is a float and is refused
    // too.
    bool in_range = n.is_number_unsigned() ? n.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                           : (n.is_number_integer() && n.get<std::int64_t>() >= 0);
    if (!n.is_number_integer() || !in_range)
      return std::unexpected("invalid value: " + type_name(n) + ", expected u32 for `indexed_messages`");
    status.indexed_messages = static_cast<std::uint32_t>(n.get<std::int64_t>());
  }
  struct Field {
    const char* key;
    std::optional<std::string> StyleCorpusStatus::*member;
  };
  for (const Field& f :
       {Field{"last_synced_at", &StyleCorpusStatus::last_synced_at}, Field{"provider", &StyleCorpusStatus::provider},
        Field{"connected_account", &StyleCorpusStatus::connected_account}}) {
    auto it = value.find(f.key);
    // An absent key leaves the member empty, the same as an explicit null.
    if (it == value.end()) continue;
    auto text_value = optional_text(*it, f.key);
    if (!text_value) return std::unexpected(text_value.error());
    status.*f.member = std::move(*text_value);
  }
  return status;
}

// All four keys are written, with null for an empty optional.
Json style_corpus_status_json(const StyleCorpusStatus& status) {
  auto text = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  Json out = Json::object();
  out["indexed_messages"] = status.indexed_messages;
  out["last_synced_at"] = text(status.last_synced_at);
  out["provider"] = text(status.provider);
  out["connected_account"] = text(status.connected_account);
  return out;
}

CommandResult style_corpus_status(App& app) {
  auto path = style_corpus_status_path(app);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return style_corpus_status_json(StyleCorpusStatus{});
  auto bytes = read_file_bytes(*path);
  if (!bytes) return std::unexpected("style-corpus status read failed: " + os_error_text(bytes.error()));
  if (!is_valid_utf8(*bytes))
    return std::unexpected(std::string("style-corpus status read failed: stream did not contain valid UTF-8"));
  auto status = parse_style_corpus_status(*bytes);
  if (!status) return std::unexpected("style-corpus status parse failed: " + status.error());
  return style_corpus_status_json(*status);
}

CommandResult style_corpus_forget(App& app) {
  auto path = style_corpus_status_path(app);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  // lstat looks at the link itself, so a symbolic link whose target is gone is still removed. With
  // nothing there the call succeeds, so forgetting twice is fine.
  if (::lstat(path->c_str(), &st) != 0) return Json(nullptr);
  if (::unlink(path->c_str()) != 0) return std::unexpected("style-corpus forget failed: " + os_error_text(errno));
  return Json(nullptr);
}

}  // namespace murvo
