#pragma once
// Raw facts about the foreground window; the web interface maps them to a known application.
#include <optional>
#include <string>

#include "app/commands.h"

namespace murvo {

struct ActiveWindowContext {
  std::string app_key = "unknown";
  std::string matched_by = "unknown";
  std::optional<std::string> raw_process;
  std::optional<std::string> raw_bundle;
  std::optional<std::string> raw_title;
  std::string confidence = "low";

  static ActiveWindowContext unknown() { return {}; }
  Json serialize() const;
};

// The last path component of an executable path, lower-cased (full Unicode mapping); none when
// the path has no last component.
std::optional<std::string> process_file_name(const std::string& path);

}  // namespace murvo
