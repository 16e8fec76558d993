#include <gtest/gtest.h>

#include "linux/origin.h"

namespace platform::linux_backend {
namespace {

TEST(AppOrigin, OnlyOurSchemeAndHostAreOurs) {
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"murvo://localhost/index.html", true},
      {"murvo://localhost/index.html?view=preview", true},
      {"murvo://localhost/", true},
      {"murvo://localhost", false},
      {"murvo://localhost.evil.example/", false},
      {"murvo://localhost:8080/", false},
      {"murvo://evil/", false},
      {"murvox://localhost/", false},
      {"http://localhost/", false},
      {"https://127.0.0.1/murvo://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_page(c.uri, "murvo"), c.ours) << c.uri;
}

}  // namespace
}  // namespace platform::linux_backend
