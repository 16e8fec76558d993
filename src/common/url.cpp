/*
 * Parses and serialises URLs with the URL Standard's state machine. parse_url() decodes the text
 * to code points, trims it, then moves one index through the states, filling a Url as it goes;
 * host text is handed to host_parse(), which tells IPv6, opaque hosts, IPv4 and domains apart.
 * Text parts are percent-encoded as they are stored, so Url::href() can simply join them. Later
 * states depend on what earlier ones set, above all the scheme, which decides special(). Failure
 * is a plain nullopt, without a reason.
 */
#include "common/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>

#include "common/ascii.h"

namespace murvo {
namespace {

// --- code points ---------------------------------------------------------------------------

constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// UTF-8 to scalar values; ill-formed sequences become U+FFFD (as a browser's string would).
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    // Range allowed for the second byte. The narrower bounds below keep out overlong forms (after
    // E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4); later bytes take the
    // full 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= n) break;
      const unsigned char c = s[i + k];
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    // For E2 82 41 the loop stops at k = 2: E2 82 becomes one replacement character, and 41 is
    // then read afresh as "A" instead of being swallowed.
    if (k < len) {
      out.push_back(kReplacement);
      i += k;  // maximal subpart replaced by one U+FFFD
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Expects a scalar value, which decode_utf8() guarantees for its output; no check is made here.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
// The caller must have checked is_ascii_hex() first: whatever is not a digit or a-f is computed as
// if it were A-F.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

// --- percent-encoding ----------------------------------------------------------------------

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Controls and everything above "~" are in every set, so a character that is not in the set is
// printable ASCII. "%" is in none of them, which leaves escapes already present in the input as
// they are instead of encoding them twice.
bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|';
  }
  return false;
}

void percent_encode_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 15]);
}

void encode_into(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    // The cast loses nothing, since in_set() has already claimed every value above 0x7E.
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) percent_encode_byte(out, b);
}

std::string percent_decode_bytes(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // A "%" without two hex digits after it is copied as it stands, so "%4" and "%zz" come out
    // unchanged. The bound on i + 2 must be tested before the digits are read.
    if (c == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// --- hosts ---------------------------------------------------------------------------------

bool forbidden_host(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(char32_t c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// The IPv4 number parser: nullopt on failure; values saturate above 2^32 (they fail anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Reached for "0" and "0x", whose prefix was the whole text; both count as zero. "08" has lost
  // its "0" by now and fails below, since 8 is not an octal digit.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  // Capping after each digit keeps the next product at 2^44 or less, so 64 bits cannot wrap
  // however long the input is. The cap is still above the largest limit in parse_ipv4(), 2^32, so
  // a capped value is refused there.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    else return std::nullopt;
    value = std::min(kCap, value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit));
  }
  return value;
}

// Gives at least one part, even for empty text, so callers may use back() without a check. Empty
// parts are kept ("a..b" gives three), and the views point into the caller's string, which must
// outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4." still
// counts as numeric.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Digits alone are enough, even where the number parser fails: "a.08" counts as numeric, so
  // host_parse() refuses it as a bad IPv4 address instead of taking it for a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave. For "127.1" there are two numbers,
  // the limit is 2^24, and 1 + (127 << 24) prints as 127.0.0.1. A single number may use all 32
  // bits.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// Takes the text between the brackets and returns the canonical form with brackets. Pieces are
// filled from the left; `compress` remembers the index just after "::", and the pieces read after
// it are moved to the end once their number is known.
std::optional<std::string> parse_ipv6(std::u32string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes up one piece itself, so at most seven can be written beside it; a second one
    // is refused in the loop below.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex but belong to a dotted IPv4 tail, so the index goes back to
      // read them as decimal. The tail fills two pieces, hence the check that no more than six are
      // taken.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned number = at(p) - '0';
          if (!v4) v4 = number;
          else if (*v4 == 0) return std::nullopt;
          else v4 = *v4 * 10 + number;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece, so "1:" fails; "1::" passes, because its
      // second colon is still to be read.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "::1" compress is 1 and piece is 2, so one swap moves address[1] to address[7] and
    // leaves zeros in between. Going from the back keeps the moved pieces in order.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> best;
  // Starting at 1 means a lone zero piece is written as "0"; the strict comparison below keeps the
  // first of two equally long runs.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best && *best == i) {
      // Elsewhere than at the start, the piece before has already written its colon, so one more
      // completes the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    unsigned v = address[i];
    do {
      hex.insert(hex.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Opened once, on first use, and kept for the life of the process. When ICU cannot open it the
// result stays null, and names that need IDNA are refused while plain ASCII ones still work.
const UIDNA* uts46() {
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* h = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &err);
    return U_FAILURE(err) ? nullptr : h;
  }();
  return idna;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Plain ASCII names skip ICU and are only lower-cased. A label starting with "xn--" is ASCII
  // too, but its encoded content has to be validated, so it sends the whole name through ICU.
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool has_ace = false;
  if (ascii) {
    for (auto label : split_dots(domain))
      if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
          label[3] == '-')
        has_ace = true;
  }
  std::string result;
  if (ascii && !has_ace) {
    result = domain;
    for (char& c : result) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    // Length and hyphen rules are DNS's, not the URL Standard's (VerifyDnsLength and
    // CheckHyphens are off), so those errors do not count.
    constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                       UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // A first guess at the size. If it is too small, ICU reports the length it needs and the
    // second attempt uses that; should that overflow as well, `result` stays empty and the name is
    // refused below.
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode err = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &err);
      if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n) + 1, '\0');
        continue;
      }
      if (U_FAILURE(err)) return std::nullopt;
      if ((info.errors & ~kIgnored) != 0) return std::nullopt;
      out.resize(static_cast<std::size_t>(n));
      result = std::move(out);
      break;
    }
  }
  if (result.empty()) return std::nullopt;
  // Runs on the finished name, because percent-decoding and IDNA mapping can both bring in
  // delimiters: "a%2Fb" arrives here as "a/b" and is refused, so a host cannot contain a character
  // that ends it.
  for (unsigned char c : result)
    if (forbidden_domain(c)) return std::nullopt;
  return result;
}

}  // namespace

// The result is raw bytes and need not be valid UTF-8. "+" is left alone, since turning it into a
// space belongs to form data and not to URLs.
std::string percent_decode_component(std::string_view text) { return percent_decode_bytes(text); }

// Compares exactly, so the scheme has to be in lower case, as parse_url() stores it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

namespace {

struct HostResult {
  std::string text;
  HostKind kind;
};

std::optional<HostResult> host_parse(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return HostResult{*v6, HostKind::ipv6};
  }
  if (is_opaque) {
    std::string out;
    for (char32_t c : input) {
      if (forbidden_host(c)) return std::nullopt;
      encode_into(out, c, EncodeSet::c0_control);
    }
    return HostResult{out, HostKind::opaque};
  }
  const std::string decoded = percent_decode_bytes(to_utf8(input));
  // UTF-8 decode without BOM: ill-formed bytes become U+FFFD, which IDNA refuses.
  const std::string domain = to_utf8(decode_utf8(decoded));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return HostResult{*v4, HostKind::ipv4};
  }
  return HostResult{*ascii, HostKind::domain};
}

// Accepts "C|" as well as "C:"; the path state rewrites the former to the latter, which is why
// segments already stored are tested with normalized_drive_letter().
bool windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// The letter has to be a whole segment: "C|/x" and "C|" qualify, "C|x" does not.
bool starts_with_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Path text is stored without decoding, so the escaped spellings of a dot have to be recognised
// here; otherwise "%2e%2e" would survive as an ordinary segment.
bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.segments.size() == 1 && normalized_drive_letter(url.segments[0])) return;
  if (!url.segments.empty()) url.segments.pop_back();
}

enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative, relative_slash,
  special_authority_slashes, special_authority_ignore_slashes, authority, host, port, file, file_slash, file_host,
  path_start, path, opaque_path, query, fragment,
};

}  // namespace

bool Url::special() const {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// `port` is empty when the URL names its scheme's default port, so code that needs an actual
// number has to ask here. Still nullopt for a scheme without a default.
std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

// Each segment brings its own leading slash, so a trailing slash is an empty last segment: {"a",
// ""} gives "/a/". No segments at all give an empty path.
std::string Url::path() const {
  if (opaque_path) return path_text;
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (has_credentials()) {
      out += username;
      if (!password.empty()) out.append(":").append(password);
      out += '@';
    }
    out += *host;
    if (port) out.append(":").append(std::to_string(*port));
  }
  if (!host && !opaque_path && segments.size() > 1 && segments[0].empty()) out += "/.";
  out += path();
  if (query) out.append("?").append(*query);
  if (fragment && !exclude_fragment) out.append("#").append(*fragment);
  return out;
}

// Applies the same rules as a host inside a URL. The caller says through `is_opaque` whether the
// scheme is a non-special one; an IPv6 result keeps its brackets.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  auto host = host_parse(decode_utf8(input), is_opaque);
  if (!host) return std::nullopt;
  return host->text;
}

// Resolves against `base`, which may be null; a relative reference then fails. The base is read
// but not changed, and its fragment is not inherited.
std::optional<Url> parse_url(std::string_view raw, const Url* base) {
  std::u32string input = decode_utf8(raw);
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  std::size_t first = 0, last = input.size();
  while (first < last && input[first] <= 0x20) ++first;
  while (last > first && input[last - 1] <= 0x20) --last;
  input = input.substr(first, last - first);
  std::erase_if(input, [](char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; });

  Url url;
  State state = State::scheme_start;
  std::u32string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());
  // Out-of-range positions read as kEof, a value no decoded character can have, so the states can
  // treat the end as one more character.
  auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < size ? input[static_cast<std::size_t>(i)] : kEof; };
  auto remaining = [&](std::ptrdiff_t p) -> std::u32string_view {
    return p + 1 < size ? std::u32string_view(input).substr(static_cast<std::size_t>(p + 1)) : std::u32string_view();
  };
  auto set_host = [&](const HostResult& h) {
    url.host = h.text;
    url.host_kind = h.kind;
  };

  // One step per character, plus one at the end for kEof, which lets the current state finish its
  // part. A state that does --p cancels the loop's ++p, so the next state sees the same character
  // again.
  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = at(p);
    const bool special = url.special();
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme = to_utf8(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special() && base != nullptr && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (!remaining(p).empty() && remaining(p)[0] == '/') {
            state = State::path_or_authority;
            // Steps onto the slash just seen, so the next state judges the character after it: a
            // second slash starts an authority, anything else belongs to the path.
            ++p;
          } else {
            url.opaque_path = true;
            url.path_text.clear();
            state = State::opaque_path;
          }
        } else {
          buffer.clear();
          state = State::no_scheme;
          // The text has no scheme after all, as in "foo/bar". The loop's increment turns -1 into
          // 0, and the whole input is read again as a reference to the base.
          p = -1;
        }
        break;

      case State::no_scheme:
        // An opaque base such as "mailto:a" has no segments to resolve against, so a fragment is
        // all that may be put on it.
        if (base == nullptr || (base->opaque_path && c != '#')) return std::nullopt;
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.path_text = base->path_text;
          url.query = base->query;
          url.fragment = std::string();
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --p;
        } else {
          state = State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && !remaining(p).empty() && remaining(p)[0] == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        // `special` was computed before this assignment, when the scheme could still be empty, so
        // the backslash test below has to call url.special() again.
        url.scheme = base->scheme;
        if (c == '/') {
          state = State::relative_slash;
        } else if (url.special() && c == '\\') {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.host_kind = base->host_kind;
          url.port = base->port;
          url.segments = base->segments;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        // Two slashes, as in "//other/x", bring a new authority, while "/x" keeps the base's
        // authority and starts with an empty path.
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.host_kind = base->host_kind;
          url.port = base->port;
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && !remaining(p).empty() && remaining(p)[0] == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::special_authority_ignore_slashes;
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // Another "@" shows that the previous one belonged to the credentials. In "a@b@h" the
          // second round encodes "%40b" after "a", giving the user name "a%40b" and leaving "h" as
          // the host.
          if (at_sign_seen) buffer = std::u32string(U"%40") + buffer;
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // The first colon alone separates name and password; later ones are encoded into the
            // password as "%3A".
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, cp, EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::host:
        // Colons inside brackets belong to an IPv6 address, so "[::1]:80" is split at the last
        // one.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto h = host_parse(buffer, !special);
          if (!h) return std::nullopt;
          set_host(*h);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          // Special schemes other than file need a host here. For the others an empty host is
          // valid, and it is stored as an empty string, not as absent.
          if (special && buffer.empty()) return std::nullopt;
          auto h = host_parse(buffer, !special);
          if (!h) return std::nullopt;
          set_host(*h);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return std::nullopt;
            }
            const auto def = default_port(url.scheme);
            if (def && *def == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::file:
        url.scheme = "file";
        url.host = std::string();
        url.host_kind = HostKind::empty;
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.host_kind = base->host_kind;
          url.segments = base->segments;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_drive_letter(std::u32string_view(input).substr(static_cast<std::size_t>(p))))
              shorten_path(url);
            else
              url.segments.clear();
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            url.host_kind = base->host_kind;
            const auto rest = c == kEof ? std::u32string_view() : std::u32string_view(input).substr(static_cast<std::size_t>(p));
            if (!starts_with_drive_letter(rest) && !base->segments.empty() &&
                normalized_drive_letter(base->segments[0]))
              url.segments.push_back(base->segments[0]);
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (windows_drive_letter(buffer)) {
            state = State::path;  // the buffer is kept and becomes the first path segment
          } else if (buffer.empty()) {
            url.host = std::string();
            url.host_kind = HostKind::empty;
            state = State::path_start;
          } else {
            auto h = host_parse(buffer, false);
            if (!h) return std::nullopt;
            if (h->text == "localhost") h = HostResult{std::string(), HostKind::empty};
            set_host(*h);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          std::string segment = to_utf8(buffer);
          // The buffer holds already-encoded text except for a kept drive letter.
          if (double_dot(segment)) {
            shorten_path(url);
            // A path ending in ".." names a directory, so an empty segment keeps its trailing
            // slash: "/a/b/.." gives "/a/". When a slash follows, the next segment supplies it.
            if (!slash) url.segments.emplace_back();
          } else if (single_dot(segment) && !slash) {
            url.segments.emplace_back();
          } else if (!single_dot(segment)) {
            if (url.scheme == "file" && url.segments.empty() && windows_drive_letter(buffer)) segment[1] = ':';
            url.segments.push_back(std::move(segment));
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::query;
          }
          if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          }
        } else {
          std::string encoded;
          // Encoding happens before the dot tests, and "%" passes unchanged, so the buffer is
          // ASCII and its escapes are those that will be stored.
          encode_into(encoded, c, EncodeSet::path);
          for (unsigned char b : encoded) buffer.push_back(b);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query = std::string();
          state = State::query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          encode_into(url.path_text, c, EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          const EncodeSet set = special ? EncodeSet::special_query : EncodeSet::query;
          for (char32_t q : buffer) encode_into(*url.query, q, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::fragment:
        // "#" is not in the fragment set, so in "a#b#c" the fragment is "b#c".
        if (c != kEof) encode_into(*url.fragment, c, EncodeSet::fragment);
        break;
    }
    // Tested after the state has run, so kEof is handled first. A state that stepped back at the
    // end leaves p below size, and its successor gets its turn with kEof.
    if (p >= size) break;
  }
  return url;
}

}  // namespace murvo
