#pragma once
#include <optional>
#include <string>

#include "platform/result.h"
#include "platform/shell.h"

namespace platform {
// The desktop's foreground window and what runs it.
class Foreground {
 public:
  virtual ~Foreground() = default;
  virtual std::optional<NativeHandle> foreground_window() = 0;
  virtual bool is_window(NativeHandle window) = 0;
  virtual bool set_foreground(NativeHandle window) = 0;
  virtual std::optional<std::string> window_title(NativeHandle window) = 0;
  virtual std::optional<std::string> window_process_path(NativeHandle window) = 0;
};
}  // namespace platform
