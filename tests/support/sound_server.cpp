#include "support/sound_server.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace murvo::testing {

std::vector<int> application_recording_streams() {
  std::string listing;
  if (FILE* p = popen("pactl list source-outputs 2>/dev/null", "r")) {
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) listing.append(buf.data(), n);
    pclose(p);
  }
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

}  // namespace murvo::testing
