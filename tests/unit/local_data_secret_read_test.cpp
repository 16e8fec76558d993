// The speaker-memory library's plaintext paths: read into one buffer of the file's size, and the
// decrypted text checked where it lies (no copy of any piece of it), with the reader's errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "local_data/files.h"
#include "local_data/strict_json.h"

namespace murvo {
namespace {

// Each text is one complete JSON value, with nothing but spaces, tabs, carriage returns or
// newlines around it. The last entry nests 200000 arrays, so a checker that recursed once per
// level would risk running out of stack on it.
TEST(CheckJsonInPlace, AcceptsOneValueWithBlanksAround) {
  const std::string valid[] = {
      "{}",
      "[]",
      " \t\r\n{\"a\":[1,-0.5e+3,2E-7,true,false,null,\"x\\u00e9\\ud83d\\ude00\\n\\\"\\\\\\/\"]}\n",
      "\"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\"",
      "0",
      "-0",
      "{\"enabled\":false,\"entries\":[]}",
      std::string(200000, '[') + std::string(200000, ']'),  // depth costs no stack
  };
  // The message is cut to 60 characters because one text is 400000 characters long.
  for (const auto& text : valid) EXPECT_TRUE(check_json_text(text)) << text.substr(0, 60);
}

TEST(CheckJsonInPlace, RefusesWithTheFirstErrorAndItsPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "unexpected end of input at line 1 column 1"},
      {"   ", "unexpected end of input at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected a value at line 1 column 1"},
      {"{\"a\":1,}", "expected a member name at line 1 column 8"},
      {"[1,]", "expected a value at line 1 column 4"},
      {"[1 2]", "expected ',' or ']' at line 1 column 4"},
      {"{\"a\" 1}", "expected ':' at line 1 column 6"},
      {"{\"a\":1]", "expected ',' or '}' at line 1 column 7"},
      {"01", "unexpected data after the value at line 1 column 2"},
      {"{} x", "unexpected data after the value at line 1 column 4"},
      {"[\n1,\n]", "expected a value at line 3 column 1"},
      {"1.", "invalid number at line 1 column 3"},
      {"-", "invalid number at line 1 column 2"},
      {"1e", "invalid number at line 1 column 3"},
      {"tru", "expected a value at line 1 column 1"},
      {"\"a\x01\"", "control character in a string at line 1 column 3"},
      {"\"a", "unterminated string at line 1 column 3"},
      {"\"\\x\"", "invalid escape in a string at line 1 column 3"},
      {"\"\\u12G4\"", "invalid \\u escape in a string at line 1 column 6"},
      {"\"\\udc00\"", "lone low surrogate in a string at line 1 column 8"},
      {"\"\\ud800x\"", "high surrogate without its low surrogate at line 1 column 8"},
      {"\"\xC0\x80\"", "invalid UTF-8 in a string at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 in a string at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 in a string at line 1 column 2"},
      {"[" + std::string(1000, '['), "unexpected end of input at line 1 column 1002"},
  };
  for (const auto& c : cases) {
    auto r = check_json_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// A backup is checked in place and its library parsed later: a number the parser refuses must not
// pass the check, or the import would replace a readable library with one that never reads.
TEST(CheckJsonInPlace, TakesTheNumbersTheParserTakes) {
  struct Case {
    std::string text;
    bool taken;
  };
  // The limit is the range of a double, not the length of the digits. 1e-400 is too small but
  // still taken, and a zero stays zero whatever its exponent. 0.001e400 equals 1e397 and is
  // refused, so the exponent can't be judged without the digits before it.
  const Case cases[] = {
      {"[1e308]", true},          {"[-1.7976931348623157e308]", true}, {"[1e-400]", true},
      {"[-0.0e99999]", true},     {"[123456789012345678901234567890]", true},
      {"[1e309]", false},         {"[-4422222e2222]", false},          {"[0.001e400]", false},
      {"[1E+99999999999999999999]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_json_text(c.text).has_value(), c.taken) << c.text;
    EXPECT_EQ(parse_json_text(c.text).has_value(), c.taken) << c.text;
  }
  // A number out of range is placed at its first digit, here column 11, while a malformed one such
  // as "1." is placed where the digits stop.
  EXPECT_EQ(check_json_text("{\"a\": [1, 2e400]}").error(), "number out of range at line 1 column 11");
}

TEST(ReadSecretFile, ReadsTheWholeFileIntoOneBufferOfItsSize) {
  // mkdtemp writes the chosen name into the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/murvo-secret-read.XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  for (std::size_t size : {0u, 1u, 15u, 16u, 4096u, 16385u, 300000u}) {
    std::string content;
    for (std::size_t i = 0; i < size; ++i) content.push_back(static_cast<char>('a' + i % 26));
    auto path = dir / ("lib-" + std::to_string(size));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(path, std::ios::binary) << content;
    auto read = read_secret_file(path);
    ASSERT_TRUE(read) << size;
    EXPECT_EQ(read->size(), size);
    EXPECT_EQ(read->view(), content);
  }
  auto missing = read_secret_file(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  std::filesystem::remove_all(dir);
}

TEST(SecretBytes, MovingHandsTheBufferOver) {
  SecretBytes a(4);
  std::memcpy(a.data(), "key!", 4);
  // The address is taken before the move, so that an equal address afterwards proves the bytes
  // were handed over and not copied.
  const char* where = a.data();
  SecretBytes b(std::move(a));
  EXPECT_EQ(b.data(), where);
  EXPECT_EQ(b.view(), "key!");
  EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from buffer is empty
  b.shrink_to(2);
  EXPECT_EQ(b.view(), "ke");
}

}  // namespace
}  // namespace murvo
