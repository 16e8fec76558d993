// Tray icon on libayatana-appindicator3 (StatusNotifierItem with a D-Bus menu; GtkStatusIcon
// where only an XEmbed tray runs). The indicator has no tooltip: its title carries the text.
// Images become PNG files in a private runtime folder, each distinct image written once.
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "linux/factories.h"
#include "linux/glib_ptr.h"
#include "platform/ui_call.h"

namespace platform::linux_backend {
namespace {

constexpr std::size_t kImageBytes = 32 * 32 * 4;

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (auto b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

class AppIndicatorTray;

struct MenuSlot {
  AppIndicatorTray* tray;
  std::string id;
};

class AppIndicatorTray final : public Tray {
 public:
  explicit AppIndicatorTray(Shell& shell) : shell_(shell) {}

  Outcome create(const std::string& id, const std::string& tooltip, std::span<const std::uint8_t> rgba32,
                 const std::vector<TrayMenuItem>& menu) override {
    std::vector<std::uint8_t> image(rgba32.begin(), rgba32.end());
    return on_ui([this, id, tooltip, image = std::move(image), menu]() -> Outcome {
      if (indicator_ != nullptr) return fail("a tray icon already exists");
      auto path = icon_file(image);
      if (!path) return fail(path.error());
      GtkWidget* gtk_menu = gtk_menu_new();
      // A failed create leaves no slot behind for entries that are gone with the menu.
      const std::size_t first_slot = slots_.size();
      auto drop_menu = [&] {
        gtk_widget_destroy(gtk_menu);
        while (slots_.size() > first_slot) slots_.pop_back();
      };
      for (const auto& item : menu) {
        GtkWidget* entry =
            item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
        if (entry == nullptr) {
          drop_menu();
          return fail("could not create the menu entry " + item.id);
        }
        if (!item.separator) {
          slots_.push_back(MenuSlot{this, item.id});
          g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             auto* slot = static_cast<MenuSlot*>(data);
                             slot->tray->menu_chosen(slot->id);
                           }),
                           &slots_.back());
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), entry);
      }
      gtk_widget_show_all(gtk_menu);
      AppIndicator* indicator = app_indicator_new(id.c_str(), path->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      if (indicator == nullptr) {
        drop_menu();
        return fail("could not create the tray icon");
      }
      app_indicator_set_title(indicator, tooltip.c_str());
      app_indicator_set_menu(indicator, GTK_MENU(gtk_menu));
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
      indicator_ = indicator;
      watch_host();
      std::lock_guard lock(mutex_);
      id_ = id;
      return {};
    });
  }

  bool has_icon(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    return !id_.empty() && id_ == id;
  }

  Outcome set_image(std::span<const std::uint8_t> rgba32) override {
    std::vector<std::uint8_t> image(rgba32.begin(), rgba32.end());
    return on_ui([this, image = std::move(image)]() -> Outcome {
      if (indicator_ == nullptr) return fail("no tray icon");
      auto path = icon_file(image);
      if (!path) return fail(path.error());
      app_indicator_set_icon_full(indicator_, path->c_str(), "Murvo");
      return {};
    });
  }

  Outcome set_tooltip(const std::string& text) override {
    return on_ui([this, text]() -> Outcome {
      if (indicator_ == nullptr) return fail("no tray icon");
      app_indicator_set_title(indicator_, text.c_str());
      return {};
    });
  }

  void on_menu(std::function<void(const std::string&)> handler) override {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
  }
  // The indicator protocol opens the menu on every click and reports none of them.
  void on_icon(std::function<void(TrayIconEvent)> handler) override {
    std::lock_guard lock(mutex_);
    icon_handler_ = std::move(handler);
  }

  Result<void> available() const override {
    if (auto watcher = watcher_state(); watcher) return *watcher ? Result<void>{} : fail(watcher_without_host());
    // Without a watcher the indicator falls back to an XEmbed tray icon, if a tray runs.
    bool xembed = on_ui([]() -> Outcome { return xembed_tray_present() ? Outcome{} : fail("none"); }).has_value();
    if (xembed) return {};
    return fail("no StatusNotifierWatcher on the session bus and no system tray on the X screen");
  }

  bool known_available() const override {
    switch (host_.load()) {
      case Host::registered:
        return true;
      case Host::not_registered:
        return false;
      // without a watcher (or before it is known) the indicator stands in an XEmbed tray, if one runs
      case Host::unknown:
      case Host::no_watcher:
        return xembed_tray_present();
    }
    return false;
  }

  void menu_chosen(const std::string& id) {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard lock(mutex_);
      h = menu_handler_;
    }
    if (h) h(id);
  }

 private:
  static std::string watcher_without_host() {
    return "a StatusNotifierWatcher runs on the session bus but no StatusNotifierHost is registered";
  }

  // nullopt: no watcher; otherwise whether it has a host.
  static std::optional<bool> watcher_state() {
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (bus == nullptr) return std::nullopt;
    GVariantPtr owner(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    gboolean owned = FALSE;
    if (owner != nullptr) g_variant_get(owner.get(), "(b)", &owned);
    if (!owned) return std::nullopt;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    if (reply == nullptr) return false;
    GVariant* raw_inner = nullptr;
    g_variant_get(reply.get(), "(v)", &raw_inner);
    GVariantPtr inner(raw_inner);
    return inner != nullptr && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
           g_variant_get_boolean(inner.get());
  }

  // What the watcher last said of its host, kept up to date without waiting on the bus: the
  // name is watched, and the host property read again whenever the watcher announces a host
  // or a change (UI thread: the main context runs the callbacks).
  enum class Host { unknown, no_watcher, not_registered, registered };

  void watch_host() {
    if (watch_ != 0) return;
    watch_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
          auto* self = static_cast<AppIndicatorTray*>(data);
          if (self->signals_ == 0) {
            self->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
            self->signals_ = g_dbus_connection_signal_subscribe(
                bus, nullptr, nullptr, nullptr, "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*,
                   gpointer data) {
                  std::string_view m = member != nullptr ? member : "";
                  if (m.starts_with("StatusNotifierHost") || m == "PropertiesChanged")
                    static_cast<AppIndicatorTray*>(data)->read_host();
                },
                self, nullptr);
          }
          self->read_host();
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<AppIndicatorTray*>(data);
          ++self->reads_;  // an answer still on its way is about a watcher that is gone
          self->host_ = Host::no_watcher;
        },
        this, nullptr);
  }

  // GetAll: one read, whatever else the watcher holds. No time limit: nothing waits for it, and
  // a slow watcher's late answer is still its answer (the bus's 25 s limit turned a busy host
  // into "no host" for the rest of the session). Until it answers, the state stays unknown.
  void read_host() {
    if (bus_ == nullptr) return;
    auto* read = new std::pair<AppIndicatorTray*, std::uint64_t>(this, ++reads_);
    g_dbus_connection_call(
        bus_.get(), kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<AppIndicatorTray*, std::uint64_t>> read(
              static_cast<std::pair<AppIndicatorTray*, std::uint64_t>*>(data));
          GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
          gboolean registered = FALSE;
          if (reply != nullptr) {
            GVariantPtr all(g_variant_get_child_value(reply.get(), 0));
            if (!g_variant_lookup(all.get(), "IsStatusNotifierHostRegistered", "b", &registered)) registered = FALSE;
          }
          if (read->second == read->first->reads_)
            read->first->host_ = registered ? Host::registered : Host::not_registered;
        },
        read);
  }

  static bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    Atom selection = XInternAtom(x, name.c_str(), False);
    return XGetSelectionOwner(x, selection) != None;
  }

  // Runs fn on the UI thread; from another thread it waits, within a bound (at exit the loop may
  // have stopped taking jobs). A change the caller was told failed is never made later.
  template <class F>
  Outcome on_ui(F fn) const {
    auto done = call_on_ui(shell_, UI_WAIT_LIMIT, std::move(fn));
    if (!done) return fail("the UI thread did not answer");
    return *done;
  }

  // UI thread only.
  Result<std::string> icon_file(const std::vector<std::uint8_t>& rgba) {
    if (rgba.size() != kImageBytes) return fail("tray images are 32 x 32 RGBA");
    std::uint64_t key = fnv1a(rgba);
    if (auto it = files_.find(key); it != files_.end()) return it->second;
    if (folder_.empty()) {
      std::string folder = std::string(g_get_user_runtime_dir()) + "/com.murvo.desktop";
      if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return fail("could not create " + folder);
      if (g_chmod(folder.c_str(), 0700) != 0) return fail("could not protect " + folder);
      folder_ = folder;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/tray-%016llx.png", static_cast<unsigned long long>(key));
    std::string path = folder_ + name;
    std::string temp = path + ".tmp" + std::to_string(getpid());
    GBytesPtr bytes(g_bytes_new(rgba.data(), rgba.size()));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
    GErrorSlot error;
    if (!gdk_pixbuf_save(pixbuf.get(), temp.c_str(), "png", error.out(), nullptr)) {
      g_unlink(temp.c_str());
      return fail(error.text("could not write the tray image"));
    }
    if (g_rename(temp.c_str(), path.c_str()) != 0) {
      g_unlink(temp.c_str());
      return fail("could not write " + path);
    }
    files_[key] = path;
    return path;
  }

  Shell& shell_;
  mutable std::mutex mutex_;
  std::string id_;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(TrayIconEvent)> icon_handler_;
  // UI thread only:
  static constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
  std::atomic<Host> host_{Host::unknown};
  std::uint64_t reads_ = 0;
  guint watch_ = 0;
  guint signals_ = 0;
  GObjectPtr<GDBusConnection> bus_;
  AppIndicator* indicator_ = nullptr;
  std::deque<MenuSlot> slots_;  // stable addresses for the signal data
  std::map<std::uint64_t, std::string> files_;
  std::string folder_;
};

}  // namespace
std::unique_ptr<Tray> make_appindicator_tray(Shell& shell) { return std::make_unique<AppIndicatorTray>(shell); }
}  // namespace platform::linux_backend
