#pragma once
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform {
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // nullopt when no entry exists.
  virtual Result<std::optional<std::string>> read(const std::string& service, const std::string& account) = 0;
  virtual Outcome write(const std::string& service, const std::string& account, const std::string& label,
                       const std::string& secret) = 0;
  virtual Outcome remove(const std::string& service, const std::string& account) = 0;  // missing entry is no error
  virtual Result<void> available() = 0;
};
}  // namespace platform
