// Placeholder until the real back end for this need lands.
#include "linux/factories.h"

namespace platform::linux_backend {
namespace {
class NoShortcuts final : public GlobalShortcuts {
 public:
  Outcome register_shortcut(const Shortcut&) override { return fail("global shortcuts not available"); }
  Outcome unregister_shortcut(const Shortcut&) override { return fail("global shortcuts not available"); }
  void set_handler(std::function<void(const Shortcut&, ShortcutState)>) override {}
};
}  // namespace
std::unique_ptr<GlobalShortcuts> make_x11_shortcuts(Shell&) { return std::make_unique<NoShortcuts>(); }
}  // namespace platform::linux_backend
