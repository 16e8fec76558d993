// Placeholder until the real back end for this need lands.
#include "linux/factories.h"

namespace platform::linux_backend {
namespace {
class NoStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string&, const std::string&) override { return fail("credential store not available"); }
  Outcome write(const std::string&, const std::string&, const std::string&, const std::string&) override { return fail("credential store not available"); }
  Outcome remove(const std::string&, const std::string&) override { return fail("credential store not available"); }
  Result<void> available() override { return fail("credential store not available"); }
};
}  // namespace
std::unique_ptr<CredentialStore> make_secret_store() { return std::make_unique<NoStore>(); }
}  // namespace platform::linux_backend
