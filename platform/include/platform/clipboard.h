#pragma once
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<std::string> read_text() = 0;  // error: no text, or the system's reason
  virtual Outcome write_text(std::string_view text) = 0;
};
}  // namespace platform
