// A set-up step that fails ends the real executable with exit code 101 and its line on the
// standard error stream (not only an error value inside).
#include <gtest/gtest.h>

#include <sstream>

#include "support/harness_client.h"

namespace murvo::testing {
namespace {

bool has_line(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

// The tray cannot be built when its image folder cannot be made (the runtime folder lies under a
// plain file): the first set-up step fails, and nothing after it runs.
TEST(StartupFailure, ATrayThatCannotBeBuiltEndsWith101AndItsLine) {
  HarnessClient h({{"XDG_RUNTIME_DIR", "/dev/null/murvo-run"}}, {}, build_path("murvo"));
  auto code = h.wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(code) << h.stderr_text();
  EXPECT_EQ(*code, 101);
  EXPECT_TRUE(
      has_line(h.stderr_text(), "error while running Murvo: could not create /dev/null/murvo-run/com.murvo.desktop"))
      << h.stderr_text();
}

}  // namespace
}  // namespace murvo::testing
