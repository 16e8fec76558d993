/*
 * Turns hotkey text such as "Ctrl+Shift+A" into a modifier mask and one key number.
 * parse_accelerator trims the text, cuts it at '+' and lowers each segment, then tries the
 * modifier table, then letters and digits by arithmetic, then the named keys. The first segment
 * that fits none of these ends the parse with an error text. No state is kept between calls.
 */
#include "desktop_text/accelerator.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <optional>
#include <vector>

namespace murvo {
namespace {

namespace mod = platform::modifier;

struct ModifierWord {
  std::string_view word;
  std::uint32_t bit;
};
// Several words may share one bit. "cmdorctrl" and "commandorcontrol" give control, while "cmd"
// and "command" alone give super.
constexpr ModifierWord kModifiers[] = {
    {"cmd", mod::super},       {"win", mod::super},      {"meta", mod::super},
    {"super", mod::super},     {"command", mod::super},  {"ctrl", mod::control},
    {"control", mod::control}, {"cmdorctrl", mod::control}, {"commandorcontrol", mod::control},
    {"alt", mod::alt},         {"option", mod::alt},     {"shift", mod::shift},
};

struct NamedKey {
  std::string_view name;
  std::uint8_t number;
};
// Names of more than one byte; single characters are handled apart.
constexpr NamedKey kNamedKeys[] = {
    {"f1", 160},          {"f2", 161},          {"f3", 162},
    {"f4", 163},          {"f5", 164},          {"f6", 165},
    {"f7", 166},          {"f8", 167},          {"f9", 168},
    {"f10", 169},        {"f11", 170},        {"f12", 171},
    {"up", 82},      {"arrowup", 82}, {"down", 79},
    {"arrowdown", 79}, {"left", 80}, {"arrowleft", 80},
    {"right", 81}, {"arrowright", 81}, {"space", 62},
    {"enter", 57},     {"return", 57},    {"tab", 63},
    {"esc", 114},     {"escape", 114},  {"del", 72},
    {"delete", 72},   {"backspace", 52},
};

// Unicode white space at both ends; the text is taken as UTF-8 (invalid bytes are kept).
std::string_view trim(std::string_view s) {
  // Decodes the character at i and stores its byte length in len, which both loops rely on.
  // U8_NEXT yields a negative c for ill-formed bytes, so those never count as space.
  auto space_at = [&](std::size_t i, std::size_t& len) {
    UChar32 c;
    std::int32_t at = static_cast<std::int32_t>(i);
    U8_NEXT(s.data(), at, static_cast<std::int32_t>(s.size()), c);
    len = static_cast<std::size_t>(at) - i;
    return c >= 0 && u_isUWhiteSpace(c);
  };
  std::size_t begin = 0, len = 0;
  while (begin < s.size() && space_at(begin, len)) begin += len;
  std::size_t end = s.size();
  while (end > begin) {
    // step back to the start of the last character
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The decoded character must reach exactly to end. Otherwise stray continuation bytes after a
    // space would be cut off with it.
    if (!space_at(start, len) || start + len != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Bytes outside A-Z pass unchanged, so UTF-8 sequences survive and the locale plays no part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A character written as a character literal: 'x', '\'', '\\', '\0', '\u{1b}'.
std::string char_literal(char ch) {
  auto c = static_cast<unsigned char>(ch);
  std::string body;
  if (c == '\'' || c == '\\') {
    body = std::string("\\") + ch;
  } else if (c == 0) {
    body = "\\0";
  } else if (c < 0x20 || c == 0x7F) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
    body = buf;
  } else {
    body = std::string(1, ch);
  }
  return "'" + body + "'";
}

}  // namespace

std::expected<platform::Shortcut, std::string> parse_accelerator(std::string_view accelerator) {
  const std::string quoted(accelerator);
  std::string_view text = trim(accelerator);
  if (text.empty()) return std::unexpected(std::string("hotkey is empty"));

  std::uint32_t modifiers = 0;
  std::optional<std::uint8_t> key;
  std::size_t pos = 0;
  for (;;) {
    std::size_t plus = text.find('+', pos);
    std::string_view raw = text.substr(pos, plus == std::string_view::npos ? std::string_view::npos : plus - pos);
    std::string_view segment = trim(raw);
    // "Ctrl+", "+A" and "Ctrl++A" all end here, so '+' itself cannot be named as the key.
    if (segment.empty()) return std::unexpected("empty accelerator segment in " + quoted);
    std::string lower = ascii_lower(segment);

    bool is_modifier = false;
    for (const auto& m : kModifiers) {
      if (m.word == lower) {
        // Repeating a modifier is harmless, since "ctrl+control+a" sets the same bit twice.
        modifiers |= m.bit;
        is_modifier = true;
        break;
      }
    }
    if (!is_modifier) {
      // Checked before the lookup, so "a+foo" reports a second key rather than an unknown one.
      if (key) return std::unexpected("more than one non-modifier key in accelerator " + quoted);
      // The size is in bytes: a lone non-ASCII letter takes two or more and falls through to the
      // name table.
      if (lower.size() == 1) {
        char c = lower[0];
        // Digits run from 5 and letters from 19: '7' gives 12 and 'c' gives 21.
        if (c >= '0' && c <= '9') key = static_cast<std::uint8_t>(5 + (c - '0'));
        else if (c >= 'a' && c <= 'z') key = static_cast<std::uint8_t>(19 + (c - 'a'));
        else return std::unexpected("unsupported key character " + char_literal(c));
      } else {
        for (const auto& k : kNamedKeys) {
          if (k.name == lower) {
            key = k.number;
            break;
          }
        }
        // key was empty on entry to this branch, so empty here means that no name matched.
        if (!key) {
          if ((lower.size() == 2 || lower.size() == 3) && lower[0] == 'f')
            return std::unexpected("unsupported function key " + lower);
          return std::unexpected("unsupported key " + lower);
        }
      }
    }
    if (plus == std::string_view::npos) break;
    pos = plus + 1;
  }
  // Reached by text made of modifiers alone, such as "Ctrl+Shift".
  if (!key) return std::unexpected("accelerator " + quoted + " has no non-modifier key (e.g. Space, A)");
  return platform::Shortcut::make(modifiers, *key);
}

}  // namespace murvo
