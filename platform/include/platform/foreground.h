#pragma once
#include <functional>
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
  // Called on a thread of the back end whenever another window becomes the active one (0 when
  // none is); one handler, set before the loop runs.
  virtual void on_active_window_changed(std::function<void(NativeHandle)> handler) = 0;
};
}  // namespace platform
