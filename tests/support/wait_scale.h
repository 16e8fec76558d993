#pragma once
// The limits of the desktop tests' waits, scaled by the build: the sanitizer builds run the
// application, the harness and the web engine's callers several times slower (the factor comes
// from tests/CMakeLists.txt, by MURVO_SANITIZE). Only the limits against a hang scale; what a test
// waits for stays a state, and the product's own timings stay as they are.
#include <chrono>

#ifndef MURVO_TEST_WAIT_SCALE
#define MURVO_TEST_WAIT_SCALE 1
#endif

namespace murvo::testing {

inline constexpr int WAIT_SCALE = MURVO_TEST_WAIT_SCALE;

constexpr std::chrono::milliseconds scaled(std::chrono::milliseconds limit) { return limit * WAIT_SCALE; }

}  // namespace murvo::testing
