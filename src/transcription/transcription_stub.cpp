// Placeholder until this subsystem lands; every body answers that it is not built yet.
#include "app/commands.h"
#include "app/hooks.h"

namespace murvo {
namespace {
std::unexpected<std::string> not_built() { return std::unexpected(std::string("not available in this build")); }
}  // namespace


CommandResult transcribe_microphone_audio(App&, TranscribeArgs) { return not_built(); }

}  // namespace murvo
