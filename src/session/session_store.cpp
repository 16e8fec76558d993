// The token goes only to the credential store: never into a log line or an error text.
#include <string>

#include "app/commands.h"
#include "session/session.h"
#include "session/unicode_text.h"

namespace murvo {
namespace {

// Load, save and clear must share this service and account pair; with a changed pair, sessions
// saved earlier would no longer be found.
const std::string kService(SESSION_SERVICE);
const std::string kAccount(SESSION_ACCOUNT);

// The detail is a fixed text or the store's own error; no caller passes the token in.
std::unexpected<std::string> failure(std::string_view prefix, const std::string& detail) {
  return std::unexpected(std::string(prefix) + detail);
}

// The app keeps ownership. The result is null when there is no credential store, so each command
// checks it before use.
platform::CredentialStore* store(App& app) { return app.platform.credentials.get(); }

}  // namespace

CommandResult murvo_secure_session_load(App& app) {
  platform::CredentialStore* s = store(app);
  if (s == nullptr) return failure("could not open keychain entry: ", "no credential store");
  if (auto opened = s->open(kService, kAccount); !opened)
    return failure("could not open keychain entry: ", opened.error());
  auto secret = s->read(kService, kAccount);
  if (!secret) return failure("could not read session from keychain: ", secret.error());
  // No stored value is answered as an empty string and not as an error, so callers can tell "no
  // session" from a failing keychain.
  return Json(secret->value_or(std::string()));
}

CommandResult murvo_secure_session_clear(App& app) {
  platform::CredentialStore* s = store(app);
  if (s == nullptr) return failure("could not open keychain entry: ", "no credential store");
  if (auto opened = s->open(kService, kAccount); !opened)
    return failure("could not open keychain entry: ", opened.error());
  if (auto removed = s->remove(kService, kAccount); !removed)
    return failure("could not clear session from keychain: ", removed.error());
  return Json(nullptr);
}

CommandResult murvo_secure_session_save(App& app, const std::string& token) {
  std::string_view trimmed = trim_unicode_whitespace(token);
  // A blank token means sign-out: the stored entry is removed and no blank one is written.
  if (trimmed.empty()) return murvo_secure_session_clear(app);
  platform::CredentialStore* s = store(app);
  if (s == nullptr) return failure("could not open keychain entry: ", "no credential store");
  if (auto opened = s->open(kService, kAccount); !opened)
    return failure("could not open keychain entry: ", opened.error());
  // Measured after trimming and before the write, so a refused token leaves the stored one in
  // place. Exactly 1280 units, or 2560 bytes at two bytes each, still pass.
  if (utf16_length(trimmed) > SESSION_MAX_UTF16_UNITS)
    return failure("could not store session in keychain: ",
                   "the session token is longer than the keychain limit of 2560 bytes (1280 UTF-16 code units)");
  if (auto written = s->write(kService, kAccount, std::string(SESSION_LABEL), std::string(trimmed)); !written)
    return failure("could not store session in keychain: ", written.error());
  return Json(nullptr);
}

}  // namespace murvo
