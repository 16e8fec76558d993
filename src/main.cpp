/*
 * Starts the program on Linux: finds its own executable path, hands it and the arguments to
 * murvo::run, and exits with the returned code.
 */
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"

namespace {
std::string executable_path(const char* argv0) {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
  return argv0;
}
}  // namespace

int app_main(int argc, char** argv) {
  murvo::RunOptions options;
  options.executable = executable_path(argv[0]);
  for (int i = 1; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  return murvo::run(platform::make_linux_platform(), std::move(options));
}

int main(int argc, char** argv) {
  int code = app_main(argc, argv);
  // Workers of the run time may still be running: end without unwinding them.
  std::fflush(stdout);
  // _Exit flushes no streams, so buffered output would be lost without this.
  std::fflush(stderr);
  std::_Exit(code);
}
