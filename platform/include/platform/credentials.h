#pragma once
// The system's credential store: one secret per (service, account). Secrets never appear in
// the error texts of an implementation.
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform {
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Reaches the store that holds the entry; the store's reason when it cannot.
  virtual Outcome open(const std::string& service, const std::string& account) = 0;
  // nullopt when no entry exists.
  virtual Result<std::optional<std::string>> read(const std::string& service, const std::string& account) = 0;
  // Replaces any earlier secret of the entry.
  virtual Outcome write(const std::string& service, const std::string& account, const std::string& label,
                        const std::string& secret) = 0;
  virtual Outcome remove(const std::string& service, const std::string& account) = 0;  // missing entry is no error
  // Whether a store answers at all (cheap; no entry is touched).
  virtual Result<void> available() = 0;
};
}  // namespace platform
