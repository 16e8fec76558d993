#pragma once
// A test may repeat a step only where the product itself is racy by design (a fixed wait for
// another program), and then says so: one "RETRY:" line per repeat, which scripts/test counts
// into the suite's summary line, so a growing number cannot hide.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

namespace murvo::testing {

inline void report_retry(std::string_view why) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::printf("RETRY: %s.%s: %.*s\n", test ? test->test_suite_name() : "?", test ? test->name() : "?",
              static_cast<int>(why.size()), why.data());
  std::fflush(stdout);
}

}  // namespace murvo::testing
