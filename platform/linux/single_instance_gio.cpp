// One running copy through GApplication's uniqueness on the session bus: the first start owns
// the application id as a bus name; a later start asks the owner to activate and ends. Each
// desktop session has its own bus, so copies in different sessions never meet.
#include <gio/gio.h>

#include <mutex>

#include "linux/factories.h"
#include "linux/glib_ptr.h"

namespace platform::linux_backend {
namespace {

// A later start that finds the name held but its owner gone (it quit or let go between our
// request and our call) tries again; past this it runs on its own rather than not at all.
constexpr int kClaimAttempts = 5;
constexpr int kReleaseTimeoutMs = 5000;

// GApplication's own object path for an id: "/" and the id with '.' as '/' and '-' as '_'.
std::string object_path_for(const std::string& id) {
  std::string path = "/" + id;
  for (char& c : path) {
    if (c == '.')
      c = '/';
    else if (c == '-')
      c = '_';
  }
  return path;
}

class GioSingleInstance final : public SingleInstance {
 public:
  ~GioSingleInstance() override {
    if (app_ != nullptr) g_signal_handlers_disconnect_by_data(app_.get(), this);
  }

  InstanceRole claim(const std::string& id) override {
    GErrorSlot error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (bus == nullptr) return InstanceRole::alone;
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
      GObjectPtr<GApplication> app(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
      if (app == nullptr) return InstanceRole::alone;  // not a valid application id
      g_signal_connect(
          app.get(), "activate",
          G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<GioSingleInstance*>(self)->activated(); }), this);
      // Our own release must not end the application (the default handler quits).
      g_signal_connect(app.get(), "name-lost", G_CALLBACK(+[](GApplication*, gpointer) -> gboolean { return TRUE; }),
                       nullptr);
      if (!g_application_register(app.get(), nullptr, error.out())) return InstanceRole::alone;
      if (!g_application_get_is_remote(app.get())) {
        // registered without the bus (it went away meanwhile): no uniqueness
        if (g_application_get_dbus_connection(app.get()) == nullptr) return InstanceRole::alone;
        std::lock_guard lock(mutex_);
        id_ = id;
        app_ = std::move(app);
        bus_ = std::move(bus);
        return InstanceRole::primary;
      }
      // Waited for: once it answers, the running copy has shown its window, and a copy that
      // vanished meanwhile shows as an error rather than as a hand-over to nobody.
      GVariantBuilder data;
      g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
      std::string path = object_path_for(id);
      GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), id.c_str(), path.c_str(), "org.freedesktop.Application",
                                                    "Activate", g_variant_new("(a{sv})", &data), nullptr,
                                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error.out()));
      if (reply != nullptr) return InstanceRole::secondary;
      // a running copy too busy to answer is still the running copy
      if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return InstanceRole::secondary;
    }
    return InstanceRole::alone;
  }

  void on_activate(std::function<void()> handler) override {
    bool deliver = false;
    {
      std::lock_guard lock(mutex_);
      handler_ = std::move(handler);
      deliver = pending_ && handler_;
      pending_ = false;
    }
    if (deliver) activated();
  }

  void release() override {
    GDBusConnection* bus = nullptr;
    std::string id;
    {
      std::lock_guard lock(mutex_);
      if (released_ || bus_ == nullptr) return;
      released_ = true;
      bus = bus_.get();
      id = id_;
    }
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kReleaseTimeoutMs, nullptr, error.out()));
    // A failure leaves the name to go with the process; nothing else can be done about it.
  }

  void reclaim() override {
    GDBusConnection* bus = nullptr;
    std::string id;
    {
      std::lock_guard lock(mutex_);
      if (!released_ || bus_ == nullptr) return;
      released_ = false;
      bus = bus_.get();
      id = id_;
    }
    // Our objects are still exported: once the name is ours again, a later start finds us.
    constexpr guint32 kDoNotQueue = 4;
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", id.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kReleaseTimeoutMs, nullptr, error.out()));
  }

 private:
  // On the UI thread: the main loop dispatches the bus's calls.
  void activated() {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) {
        pending_ = true;
        return;
      }
      handler = handler_;
    }
    handler();
  }

  std::mutex mutex_;
  std::string id_;
  GObjectPtr<GApplication> app_;
  GObjectPtr<GDBusConnection> bus_;
  std::function<void()> handler_;
  bool pending_ = false;
  bool released_ = false;
};

}  // namespace

std::unique_ptr<SingleInstance> make_gio_single_instance() { return std::make_unique<GioSingleInstance>(); }

}  // namespace platform::linux_backend
