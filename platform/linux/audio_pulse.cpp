// Placeholder until the real back end for this need lands.
#include "linux/factories.h"

namespace platform::linux_backend {
namespace {
class NoAudio final : public AudioHost {
 public:
  Result<std::unique_ptr<AudioStream>> open_input(AudioCallbacks) override { return fail("audio not available"); }
  Result<std::unique_ptr<AudioStream>> open_loopback(AudioCallbacks) override { return fail("audio not available"); }
};
}  // namespace
std::unique_ptr<AudioHost> make_pulse_audio() { return std::make_unique<NoAudio>(); }
}  // namespace platform::linux_backend
