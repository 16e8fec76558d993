#include "local_data/strict_json.h"

#include <cstdlib>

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

struct Acceptor {
  std::string error;
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    if (const auto* pe = dynamic_cast<const nlohmann::json::parse_error*>(&e))
      error = reword(*pe);
    else
      error = e.what();
    return false;
  }
};

}  // namespace

std::expected<void, std::string> check_json_text(std::string_view text) {
  if (text.starts_with(kBom)) return std::unexpected(kBomError);
  Acceptor acceptor;
  bool ok = nlohmann::json::sax_parse(text, &acceptor, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(acceptor.error.empty() ? std::string("invalid JSON") : acceptor.error);
  return {};
}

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
