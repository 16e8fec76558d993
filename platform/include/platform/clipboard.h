#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<std::string> read_text() = 0;  // error: no text, or the system's reason
  virtual Outcome write_text(std::string_view text) = 0;
  // A count of the clipboard's changes of owner that this process has seen: each write of ours,
  // and each time another writer takes the clipboard from what we wrote.
  virtual std::uint64_t changes() = 0;
  // Waits until changes() differs from `seen`, at most `limit`; true when it does.
  virtual bool wait_for_change(std::uint64_t seen, std::chrono::milliseconds limit) = 0;
  // Hands the text we own to the desktop's clipboard manager, so it stays on the clipboard once
  // the process has ended. Returns when the manager has taken it, at once when no manager runs
  // or the clipboard is not ours.
  virtual void store() = 0;
};
}  // namespace platform
