// Placeholder until this subsystem lands; every body answers that it is not built yet.
#include "app/commands.h"
#include "app/hooks.h"

namespace murvo {
namespace {
std::unexpected<std::string> not_built() { return std::unexpected(std::string("not available in this build")); }
}  // namespace


CommandResult speaker_memory_export(App&, const std::string&) { return not_built(); }
CommandResult speaker_memory_import(App&, const std::string&, const std::string&) { return not_built(); }
CommandResult style_corpus_status(App&) { return not_built(); }
CommandResult style_corpus_forget(App&) { return not_built(); }

}  // namespace murvo
