// Placeholder until the real back end for this need lands.
#include "linux/factories.h"

namespace platform::linux_backend {
namespace {
class NoForeground final : public Foreground {
 public:
  std::optional<NativeHandle> foreground_window() override { return std::nullopt; }
  bool is_window(NativeHandle) override { return false; }
  bool set_foreground(NativeHandle) override { return false; }
  std::optional<std::string> window_title(NativeHandle) override { return std::nullopt; }
  std::optional<std::string> window_process_path(NativeHandle) override { return std::nullopt; }
};
}  // namespace
std::unique_ptr<Foreground> make_x11_foreground() { return std::make_unique<NoForeground>(); }
}  // namespace platform::linux_backend
