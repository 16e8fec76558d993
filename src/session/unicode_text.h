#pragma once
// Small helpers over valid UTF-8 text.
#include <cstddef>
#include <string_view>

namespace murvo {

// The text without Unicode White_Space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);
// Length of the text in UTF-16 code units.
std::size_t utf16_length(std::string_view text);

}  // namespace murvo
