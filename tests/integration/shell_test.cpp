#include <gtest/gtest.h>

#include "support/harness_client.h"

namespace murvo::testing {
namespace {

TEST(Harness, AnswersAppVersionAndQuitsOnEndOfInput) {
  HarnessClient h;
  ASSERT_TRUE(h.wait_ready()) << h.stderr_text();
  auto version = h.call("plugin:app|version");
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->ok);
  EXPECT_EQ(version->value, "0.5.1-beta");
  EXPECT_EQ(h.close_and_wait(), 0);
}

}  // namespace
}  // namespace murvo::testing
