#include "local_data/strict_json.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

namespace murvo {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
const std::string kBomError = "expected value at line 1 column 1";

// "[json.exception.parse_error.101] parse error at line 2, column 5: syntax error ..." becomes
// "syntax error ... at line 2 column 5".
std::string reword(const nlohmann::json::parse_error& e) {
  std::string what = e.what();
  std::size_t at = what.find(" at line ");
  std::size_t colon = what.find(": ", at == std::string::npos ? 0 : at);
  if (at == std::string::npos || colon == std::string::npos) return what;
  std::string where = what.substr(at + 9, colon - at - 9);  // "2, column 5"
  std::string line = where.substr(0, where.find(','));
  std::size_t col_at = where.find("column ");
  std::string column = col_at == std::string::npos ? "0" : where.substr(col_at + 7);
  std::string message = what.substr(colon + 2);
  // The reader quotes what it last read; that is the file's content, which stays out of errors.
  if (std::size_t quote = message.find("; last read: '"); quote != std::string::npos) {
    std::size_t end = message.rfind("'; expected ");
    message.erase(quote, end == std::string::npos || end < quote ? std::string::npos : end + 1 - quote);
  }
  return message + " at line " + line + " column " + column;
}

// Reads the text where it lies and keeps nothing of it: no token, string or number is copied,
// so a decrypted secret can be checked without leaving pieces of itself on the heap. Only the
// nesting (one byte per open object or array) is kept.
class InPlaceCheck {
 public:
  explicit InPlaceCheck(std::string_view text) : t_(text) {}

  std::expected<void, std::string> run() {
    std::string nesting;
    skip_blanks();
    for (;;) {
      Step step = value(nesting);
      if (step == Step::failed) return std::unexpected(error_);
      if (step == Step::opened) continue;  // on to its first element or member value
      // A value is complete: close what it completes, or go on to the next member or element.
      for (;;) {
        skip_blanks();
        if (nesting.empty()) {
          if (i_ != t_.size()) return std::unexpected(at("unexpected data after the value"));
          return {};
        }
        if (i_ == t_.size()) return std::unexpected(at("unexpected end of input"));
        char c = t_[i_];
        char open = nesting.back();
        if (c == ',') {
          ++i_;
          skip_blanks();
          if (open == '{' && !key()) return std::unexpected(error_);
          break;
        }
        if ((c == '}' && open == '{') || (c == ']' && open == '[')) {
          ++i_;
          nesting.pop_back();
          continue;
        }
        return std::unexpected(at(open == '{' ? "expected ',' or '}'" : "expected ',' or ']'"));
      }
    }
  }

 private:
  enum class Step { failed, complete, opened };

  // One value, without recursion (nesting depth costs no stack): an object or array that is not
  // empty is left open on `nesting`, positioned at its first member's value or first element.
  Step value(std::string& nesting) {
    auto done = [](bool ok) { return ok ? Step::complete : Step::failed; };
    if (i_ == t_.size()) return done(fail("unexpected end of input"));
    char c = t_[i_];
    if (c == '{' || c == '[') {
      ++i_;
      skip_blanks();
      char close = c == '{' ? '}' : ']';
      if (i_ < t_.size() && t_[i_] == close) {
        ++i_;
        return Step::complete;
      }
      nesting.push_back(c);
      if (c == '{' && !key()) return Step::failed;
      return Step::opened;
    }
    if (c == '"') return done(string());
    if (c == '-' || (c >= '0' && c <= '9')) return done(number());
    for (std::string_view word : {"true", "false", "null"}) {
      if (t_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return Step::complete;
      }
    }
    return done(fail("expected a value"));
  }

  // A member's name, its colon and the blanks after it.
  bool key() {
    if (i_ == t_.size() || t_[i_] != '"') return fail("expected a member name");
    if (!string()) return false;
    skip_blanks();
    if (i_ == t_.size() || t_[i_] != ':') return fail("expected ':'");
    ++i_;
    skip_blanks();
    return true;
  }

  bool string() {
    ++i_;  // the opening quote
    while (i_ < t_.size()) {
      auto b = static_cast<unsigned char>(t_[i_]);
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b < 0x20) return fail("control character in a string");
      if (b == '\\') {
        if (!escape()) return false;
        continue;
      }
      if (b < 0x80) {
        ++i_;
        continue;
      }
      if (!utf8_sequence()) return fail("invalid UTF-8 in a string");
    }
    return fail("unterminated string");
  }

  bool escape() {
    ++i_;
    if (i_ == t_.size()) return fail("unterminated string");
    char e = t_[i_];
    if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
      ++i_;
      return true;
    }
    if (e != 'u') return fail("invalid escape in a string");
    ++i_;
    auto unit = hex4();
    if (!unit) return false;
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return fail("lone low surrogate in a string");
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      if (t_.substr(i_, 2) != "\\u") return fail("high surrogate without its low surrogate");
      i_ += 2;
      auto low = hex4();
      if (!low) return false;
      if (*low < 0xDC00 || *low > 0xDFFF) return fail("high surrogate without its low surrogate");
    }
    return true;
  }

  std::optional<unsigned> hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      if (i_ == t_.size()) {
        fail("unterminated string");
        return std::nullopt;
      }
      char h = t_[i_];
      unsigned d = h >= '0' && h <= '9'   ? h - '0'
                   : h >= 'a' && h <= 'f' ? h - 'a' + 10
                   : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                          : 16;
      if (d == 16) {
        fail("invalid \\u escape in a string");
        return std::nullopt;
      }
      v = v * 16 + d;
    }
    return v;
  }

  // One well-formed multi-byte UTF-8 character (no overlong form, no surrogate, at most U+10FFFF).
  bool utf8_sequence() {
    auto at_ = [&](std::size_t k) { return i_ + k < t_.size() ? static_cast<unsigned char>(t_[i_ + k]) : 0u; };
    unsigned b = at_(0);
    unsigned lo = 0x80, hi = 0xBF;
    std::size_t more;
    if (b >= 0xC2 && b <= 0xDF)
      more = 1;
    else if (b == 0xE0)
      more = 2, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
      more = 2;
    else if (b == 0xED)
      more = 2, hi = 0x9F;
    else if (b == 0xF0)
      more = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3)
      more = 3;
    else if (b == 0xF4)
      more = 3, hi = 0x8F;
    else
      return false;
    for (std::size_t k = 1; k <= more; ++k) {
      unsigned c = at_(k);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    i_ += more + 1;
    return true;
  }

  bool number() {
    auto digit = [&] { return i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9'; };
    const std::size_t start = i_;
    if (t_[i_] == '-') ++i_;
    if (!digit()) return fail("invalid number");
    if (t_[i_] == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++i_;
    }
    // The parser refuses a number beyond the range of a double (it would read as infinity), and
    // what passes here is parsed later: refused here too, where it stands. A number too small
    // reads as zero in both.
    if (overflows(t_.substr(start, i_ - start))) {
      i_ = start;
      return fail("number out of range");
    }
    return true;
  }

  // Whether a number of valid syntax is too large for a double; read where it lies.
  static bool overflows(std::string_view number) {
    double value = 0;
    const char* end = number.data() + number.size();
    if (std::from_chars(number.data(), end, value).ec != std::errc::result_out_of_range) return false;
    // Out of range either way: too large when its decimal exponent is not negative.
    std::size_t i = number.starts_with('-') ? 1 : 0;
    long long exponent = 0;  // of the first significant digit
    if (number[i] != '0') {
      const std::size_t first = i;
      while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
      exponent = static_cast<long long>(i - first) - 1;
    } else {
      ++i;
      if (i < number.size() && number[i] == '.') {
        ++i;
        long long place = -1;
        while (i < number.size() && number[i] == '0') ++i, --place;
        exponent = place;
      }
    }
    while (i < number.size() && number[i] != 'e' && number[i] != 'E') ++i;
    if (i < number.size()) {
      ++i;
      const bool negative = number[i] == '-';
      if (number[i] == '-' || number[i] == '+') ++i;
      long long written = 0;
      for (; i < number.size(); ++i) written = std::min(written * 10 + (number[i] - '0'), 1LL << 40);
      exponent += negative ? -written : written;
    }
    return exponent >= 0;
  }

  void skip_blanks() {
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (c == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++i_;
    }
  }

  std::string at(const char* what) const {
    return std::string(what) + " at line " + std::to_string(line_) + " column " + std::to_string(i_ - line_start_ + 1);
  }
  bool fail(const char* what) {
    error_ = at(what);
    return false;
  }

  std::string_view t_;
  std::size_t i_ = 0, line_ = 1, line_start_ = 0;
  std::string error_;
};

}  // namespace

std::expected<void, std::string> check_json_text(std::string_view text) { return InPlaceCheck(text).run(); }

std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text,
                                                           nlohmann::json::parser_callback_t watch) {
  if (text.starts_with(kBom)) return std::unexpected(kBomError);
  try {
    return nlohmann::json::parse(text, std::move(watch), true, false);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(reword(e));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace murvo
