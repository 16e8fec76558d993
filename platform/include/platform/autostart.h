#pragma once
#include "platform/result.h"

namespace platform {
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Outcome enable() = 0;
  virtual Outcome disable() = 0;
};
}  // namespace platform
