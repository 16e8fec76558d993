#pragma once
// The style-corpus status file: read as a record, or forgotten.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.h"

namespace murvo {

struct StyleCorpusStatus {
  std::uint32_t indexed_messages = 0;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> provider;
  std::optional<std::string> connected_account;
  bool operator==(const StyleCorpusStatus&) const = default;
};

std::expected<std::filesystem::path, std::string> style_corpus_status_path(App& app);

// One JSON object; unknown keys ignored, known keys at most once.
std::expected<StyleCorpusStatus, std::string> parse_style_corpus_status(std::string_view text);
Json style_corpus_status_json(const StyleCorpusStatus& status);

}  // namespace murvo
