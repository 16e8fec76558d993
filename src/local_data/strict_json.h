#pragma once
// Strict JSON reading: exactly one value, JSON white space around it and nothing else (no
// byte-order mark, no comments). Errors are the reader's message and " at line L column C".
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murvo {

// Tests the text without keeping the value.
std::expected<void, std::string> check_json_text(std::string_view text);

// Parses the text; objects come out with their members in ascending byte order of the keys.
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text,
                                                           nlohmann::json::parser_callback_t watch = nullptr);

}  // namespace murvo
