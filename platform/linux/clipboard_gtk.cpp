// Placeholder until the real back end for this need lands.
#include "linux/factories.h"

namespace platform::linux_backend {
namespace {
class NoClipboard final : public Clipboard {
 public:
  Result<std::string> read_text() override { return fail("clipboard not available"); }
  Outcome write_text(std::string_view) override { return fail("clipboard not available"); }
};
}  // namespace
std::unique_ptr<Clipboard> make_gtk_clipboard(Shell&) { return std::make_unique<NoClipboard>(); }
}  // namespace platform::linux_backend
