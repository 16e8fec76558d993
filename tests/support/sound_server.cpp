/*
 * Drives and inspects the sound server by running pactl and parsing its text output. Each query
 * runs the command again, so results are snapshots and nothing is cached. Changes are made by
 * loading or unloading the remap module and then polling with eventually() until the server shows
 * the new state.
 */
#include "support/sound_server.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

#include "support/x11_probe.h"

namespace murvo::testing {
namespace {

// Discards stderr and ignores the exit status, so a failing command looks the same as one that
// prints nothing; the callers then see an empty list or name.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

std::string pactl(const char* arguments) { return output_of(std::string("pactl ") + arguments); }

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
      // 15 is the length of "Source Output #", so "Source Output #42" gives 42.
      index = std::atoi(line.c_str() + 15);
      continue;
    }
    auto at = line.find("Client: ");
    // "Client: " must be the first text on its line, so a property value containing it does not
    // count. Resetting the index afterwards lets each block add at most one stream.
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
  // The quotes are part of the search, so "mic" does not match a stream named "mic two".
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

namespace {

// The index of the module that made "test_mic", or -1.
int microphone_module() {
  // A line starts with the module's index, and atoi stops at the tab:
  // "27\tmodule-remap-source\t..." gives 27.
  std::istringstream in(output_of("pactl list short modules"));
  for (std::string line; std::getline(in, line);)
    if (line.find("source_name=test_mic") != std::string::npos) return std::atoi(line.c_str());
  return -1;
}

// The tabs on both sides make this a match of the whole name field, so "test_mic" does not match
// "test_mic.monitor".
bool has_source(const std::string& name) {
  std::istringstream in(output_of("pactl list short sources"));
  for (std::string line; std::getline(in, line);)
    if (line.find("\t" + name + "\t") != std::string::npos) return true;
  return false;
}

}  // namespace

std::string default_source() {
  std::string name = output_of("pactl get-default-source");
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

// Loads the module only when the source is gone, so repeated calls don't add a second one. The
// commands' exit codes are ignored, as the polled state decides the result.
bool restore_the_microphone() {
  if (!has_source("test_mic")) {
    (void)std::system("pactl load-module module-remap-source source_name=test_mic master=test_sink.monitor >/dev/null");
    // PipeWire makes the source a moment after the module is loaded
    if (!eventually([] { return has_source("test_mic"); }, 10000)) return false;
  }
  (void)std::system("pactl set-default-source test_mic");
  return eventually([] { return default_source() == "test_mic"; }, 10000);
}

WithoutTheMicrophone::WithoutTheMicrophone() {
  int module = microphone_module();
  // When the module isn't found or can't be unloaded, removed_ stays false.
  if (module < 0 || std::system(("pactl unload-module " + std::to_string(module)).c_str()) != 0) return;
  removed_ = eventually([] { return !has_source("test_mic"); }, 10000);
}

// Runs even if nothing was removed, which also undoes a default source that the test changed.
WithoutTheMicrophone::~WithoutTheMicrophone() { restore_the_microphone(); }

}  // namespace murvo::testing
