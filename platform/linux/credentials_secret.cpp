// Credential store on the Secret Service (libsecret): one item per (service, account) in the
// default collection. Secrets are never put into an error text.
#include <libsecret/secret.h>

#include "linux/factories.h"
#include "linux/glib_ptr.h"

namespace platform::linux_backend {
namespace {

// Items are matched on the two attributes alone, so an item stored by another tool with the
// same attributes (secret-tool store service ... account ...) is the same entry.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.murvo.desktop.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

using SecretValuePtr = GPtr<SecretValue, secret_value_unref>;

class SecretStore final : public CredentialStore {
 public:
  Outcome open(const std::string& service, const std::string& account) override {
    if (service.empty() || account.empty()) return fail("the entry needs a service and an account");
    GErrorSlot error;
    GObjectPtr<SecretService> s(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (s == nullptr) return fail(error.text("the Secret Service is not available"));
    return {};
  }

  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override {
    GErrorSlot error;
    SecretValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, error.out(), "service", service.c_str(),
                                                            "account", account.c_str(), nullptr));
    if (error) return fail(error.text("lookup failed"));
    if (value == nullptr) {
      // A locked keyring answers the lookup with nothing once its unlock prompt is dismissed: that
      // is no missing token.
      if (locked_item_exists(service, account)) return fail("the keyring holding the session is locked");
      return std::optional<std::string>{};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr))
      return fail("the stored secret is not valid UTF-8 text");
    return std::optional<std::string>{std::move(secret)};
  }

  Outcome write(const std::string& service, const std::string& account, const std::string& label,
                const std::string& secret) override {
    GErrorSlot error;
    // Binary form: the length is explicit, so nothing is cut at an embedded zero.
    SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    gboolean ok =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                          error.out(), "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!ok) return fail(error.text("the Secret Service refused the item"));
    return {};
  }

  Outcome remove(const std::string& service, const std::string& account) override {
    GErrorSlot error;
    // FALSE without an error means there was nothing to delete ...
    gboolean deleted = secret_password_clear_sync(schema(), nullptr, error.out(), "service", service.c_str(), "account",
                                                  account.c_str(), nullptr);
    if (error) return fail(error.text("delete failed"));
    // ... unless the entry is there, locked, and so was left in place
    if (!deleted && locked_item_exists(service, account)) return fail("the keyring holding the session is locked");
    return {};
  }

  // A name check on the bus only: no service is started and no item is touched.
  Result<void> available() override {
    GErrorSlot error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (bus == nullptr) return fail("no session bus: " + error.text("unknown error"));
    if (!has_owner(bus.get()) && !activatable(bus.get()))
      return fail("no Secret Service (org.freedesktop.secrets) on the session bus");
    return {};
  }

 private:
  // Searches without unlocking, so no prompt is raised.
  static bool locked_item_exists(const std::string& service, const std::string& account) {
    GObjectPtr<SecretService> s(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr));
    if (s == nullptr) return false;
    GHashTablePtr attributes(
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
    GObjectListPtr items(
        secret_service_search_sync(s.get(), schema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, nullptr));
    bool locked = false;
    for (GList* i = items.get(); i != nullptr; i = i->next)
      locked |= secret_item_get_locked(SECRET_ITEM(i->data)) != FALSE;
    return locked;
  }

  static bool has_owner(GDBusConnection* bus) {
    GVariantPtr reply(
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
  }
  static bool activatable(GDBusConnection* bus) {
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    if (reply == nullptr) return false;
    GVariantIter* raw_names = nullptr;
    g_variant_get(reply.get(), "(as)", &raw_names);
    GVariantIterPtr names(raw_names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(names.get(), "&s", &name))
      if (g_strcmp0(name, "org.freedesktop.secrets") == 0) return true;
    return false;
  }
};

}  // namespace
std::unique_ptr<CredentialStore> make_secret_store() { return std::make_unique<SecretStore>(); }
}  // namespace platform::linux_backend
