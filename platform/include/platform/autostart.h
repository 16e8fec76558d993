#pragma once
#include <string>

#include "platform/result.h"

namespace platform {
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  // Starts `executable` at login: the path recorded at start-up, since after an in-place update
  // /proc/self/exe names the replaced file (".../murvo (deleted)").
  virtual Outcome enable(const std::string& executable) = 0;
  virtual Outcome disable() = 0;
};
}  // namespace platform
