#pragma once
// Whole text files as the desktop tests read and write them: what the application or a recorder
// wrote, and what a test puts in place before the application starts.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace murvo::testing {

// The file's text; empty when it is missing.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file's text, making its folders first.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace murvo::testing
