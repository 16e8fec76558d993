// Placeholder until the real back end for this need lands.
#include "linux/factories.h"

namespace platform::linux_backend {
namespace {
class NoKeys final : public KeySynth {
 public:
  Outcome press_control() override { return fail("keystrokes not available"); }
  Outcome release_control() override { return fail("keystrokes not available"); }
  Outcome click_char(char) override { return fail("keystrokes not available"); }
};
}  // namespace
std::unique_ptr<KeySynth> make_xtest_keys() { return std::make_unique<NoKeys>(); }
}  // namespace platform::linux_backend
