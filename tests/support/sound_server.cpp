#include "support/sound_server.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

namespace murvo::testing {
namespace {

std::string pactl(const char* arguments) {
  std::string out;
  if (FILE* p = popen((std::string("pactl ") + arguments + " 2>/dev/null").c_str(), "r")) {
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

}  // namespace

std::vector<int> application_recording_streams() {
  std::string listing = pactl("list source-outputs");
  // Blocks of "Source Output #N" with a "Client: ..." line: "n/a" for a module's stream.
  // (PulseAudio names the module in the short listing, PipeWire only "PipeWire" for every stream.)
  std::vector<int> streams;
  std::istringstream in(listing);
  int index = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Source Output #", 0) == 0) {
      index = std::atoi(line.c_str() + 15);
      continue;
    }
    auto at = line.find("Client: ");
    if (index >= 0 && at != std::string::npos && line.find_first_not_of(" \t") == at) {
      if (line.compare(at + 8, 3, "n/a") != 0) streams.push_back(index);
      index = -1;
    }
  }
  return streams;
}

std::vector<int> recording_streams_named(std::string_view name) {
  std::vector<int> streams;
  std::istringstream in(pactl("list source-outputs"));
  const std::string wanted = "media.name = \"" + std::string(name) + "\"";
  int index = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Source Output #", 0) == 0)
      index = std::atoi(line.c_str() + 15);
    else if (index >= 0 && line.find(wanted) != std::string::npos)
      streams.push_back(std::exchange(index, -1));
  }
  return streams;
}

std::string default_source() {
  std::istringstream in(pactl("info"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Default Source: ", 0) == 0) return line.substr(16);
  return "";
}

}  // namespace murvo::testing
