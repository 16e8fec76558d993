// Placeholder until the real back end for this need lands.
#include "linux/factories.h"

namespace platform::linux_backend {
namespace {
class NoTray final : public Tray {
 public:
  Outcome create(const std::string&, const std::string&, const std::vector<std::uint8_t>&, const std::vector<TrayMenuItem>&) override { return {}; }
  Outcome set_image(const std::vector<std::uint8_t>&) override { return {}; }
  Outcome set_tooltip(const std::string&) override { return {}; }
  void on_menu(std::function<void(const std::string&)>) override {}
  void on_icon(std::function<void(TrayIconEvent)>) override {}
  Result<void> available() const override { return fail("tray not built"); }
};
}  // namespace
std::unique_ptr<Tray> make_appindicator_tray(Shell&) { return std::make_unique<NoTray>(); }
}  // namespace platform::linux_backend
