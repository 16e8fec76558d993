/*
 * Plays the tray watcher on the session bus and, separately, acts as a client of the items that
 * register with it. The constructor starts a thread with its own main context and bus connection;
 * D-Bus callbacks run there and record what arrives in State, while the test's thread waits on the
 * condition variable for names, items or held reads. Tests normally call owned() first, then
 * wait_item(), and pass the item to item_property(), menu_layout() or click_menu(). Those three
 * don't touch State: they make their own calls over the process's shared session connection.
 */
#include "support/sni_watcher.h"

#include <gio/gio.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/wait_scale.h"

namespace murvo::testing {

namespace {
// GDBus checks incoming calls against this description before on_call sees them, so a method that
// is not declared here, or has other argument types, gets an error reply and never reaches the
// handler.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";
}  // namespace

// Shared by the SniWatcher and its thread, each holding a shared_ptr. The mutex guards the flags,
// items, counters and held reads that both sides use; context and loop are set before the thread
// starts, and bus is used only on the watcher's thread.
struct SniWatcher::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool owned = false;
  bool lost = false;
  std::vector<std::pair<NotifierItem, int>> items;  // with the registering pid
  // Property reads: held unanswered until release() while `holding`, counted by method.
  bool holding = false;
  // Each entry is a caller still waiting for its reply. Answering consumes the invocation, so an
  // entry must leave this list once it is answered: through release(), or when the thread winds
  // down.
  std::vector<GDBusMethodInvocation*> held;
  std::size_t gets = 0, get_alls = 0;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::thread thread;
};

namespace {

// Asks the bus daemon which process is behind a connection name. It blocks the watcher's thread
// for up to 2 seconds and gives 0 on failure; an item stored with pid 0 is then found only by
// wait_item(0).
int pid_of(GDBusConnection* bus, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (r == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return static_cast<int>(pid);
}

// Returns a floating variant that the caller's g_variant_new or builder takes over. It locks the
// mutex for the item list, and the mutex is not recursive, so callers must not hold it. A name
// other than the first two yields the item list.
GVariant* property_value(SniWatcher::State* state, const gchar* property) {
  if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  std::lock_guard lock(state->mutex);
  for (auto& [item, pid] : state->items) g_variant_builder_add(&b, "s", (item.bus_name + item.path).c_str());
  return g_variant_builder_end(&b);
}

// Get and GetAll of the watcher's properties (the connection hands them to us, so they can wait).
void answer_property_read(SniWatcher::State* state, GDBusMethodInvocation* invocation) {
  // The parameters belong to the invocation, and returning a value gives the invocation up, so
  // everything read from them has to be used before the reply is sent.
  GVariant* params = g_dbus_method_invocation_get_parameters(invocation);
  if (g_strcmp0(g_dbus_method_invocation_get_method_name(invocation), "GetAll") == 0) {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
    for (const char* name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
      g_variant_builder_add(&all, "{sv}", name, property_value(state, name));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
    return;
  }
  const gchar* property = nullptr;
  g_variant_get(params, "(&s&s)", nullptr, &property);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", property_value(state, property)));
}

// Receives the declared methods and also the org.freedesktop.DBus.Properties calls, which GDBus
// passes on because kVtable has no property getter or setter.
void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar* interface, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<SniWatcher::State*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    NotifierItem item;
    // An item may register with an object path or with a bus name. "/org/example/Item" from sender
    // ":1.42" becomes {":1.42", "/org/example/Item"}, while "org.example.Item" becomes
    // {"org.example.Item", "/StatusNotifierItem"}.
    if (service != nullptr && service[0] == '/') {
      item = {sender, service};
    } else {
      item = {service ? service : sender, "/StatusNotifierItem"};
    }
    int pid = pid_of(bus, sender);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Built before the item is moved into the list. Name and path are joined without a separator,
    // as in ":1.42/org/example/Item", the same form property_value() gives.
    std::string full = item.bus_name + item.path;
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", full.c_str()), nullptr);
    std::lock_guard lock(state->mutex);
    state->items.emplace_back(std::move(item), pid);
    state->changed.notify_all();
    return;
  }
  if (g_strcmp0(interface, "org.freedesktop.DBus.Properties") == 0) {
    bool hold = false;
    {
      // Counting the read, checking `holding` and storing the invocation happen under one lock, so
      // a waiter sees them together. The lock ends before the answer because property_value()
      // takes it again.
      std::lock_guard lock(state->mutex);
      (g_strcmp0(method, "GetAll") == 0 ? state->get_alls : state->gets) += 1;
      hold = state->holding;
      if (hold) state->held.push_back(invocation);
      state->changed.notify_all();
    }
    if (!hold) answer_property_read(state, invocation);
    return;
  }
  // What remains is RegisterStatusNotifierHost: it gets an empty reply and nothing is recorded,
  // since a host is reported as registered anyway.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The two null entries are the property getter and setter. With a getter here GDBus would answer
// reads itself, and on_call could neither count nor hold them.
const GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {nullptr}};

}  // namespace

// Returns before the name is acquired; owned() waits for that. The context and loop are made here
// rather than on the thread, so release() and the destructor can post to them at once.
SniWatcher::SniWatcher(bool hold_property_reads) : state_(std::make_shared<State>()) {
  auto state = state_;
  state->holding = hold_property_reads;
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  state->thread = std::thread([state] {
    // Must come before the connection, object and name are set up, because GDBus delivers their
    // callbacks to the context that is the thread's default at that moment.
    g_main_context_push_thread_default(state->context);
    // A connection of its own, so its callbacks run on this thread's context.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address != nullptr) {
      state->bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    guint owner = 0, object = 0;
    if (state->bus != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      // The object is registered before the name is requested, so a client that sees the name
      // appear finds the object already there.
      object = g_dbus_connection_register_object(state->bus, "/StatusNotifierWatcher", node->interfaces[0], &kVtable,
                                                 state.get(), nullptr, nullptr);
      g_dbus_node_info_unref(node);
      // With DO_NOT_QUEUE a name that another process holds is reported through the lost callback
      // at once, instead of leaving this watcher in line for it.
      owner = g_bus_own_name_on_connection(
          state->bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
          [](GDBusConnection*, const gchar*, gpointer d) {
            auto* s = static_cast<State*>(d);
            std::lock_guard lock(s->mutex);
            s->owned = true;
            s->changed.notify_all();
          },
          [](GDBusConnection*, const gchar*, gpointer d) {
            auto* s = static_cast<State*>(d);
            std::lock_guard lock(s->mutex);
            s->lost = true;
            s->changed.notify_all();
          },
          state.get(), nullptr);
    } else {
      // Without a bus the name counts as lost, so owned() returns right away. The loop below still
      // runs, and the destructor ends it in the usual way.
      std::lock_guard lock(state->mutex);
      state->lost = true;
      state->changed.notify_all();
    }
    g_main_loop_run(state->loop);
    // Callers still held at shutdown get their answer rather than a timeout. No lock is taken, as
    // property_value() needs it; the loop has ended, so on_call can't add entries.
    for (auto* invocation : state->held) answer_property_read(state.get(), invocation);
    state->held.clear();
    if (owner != 0) g_bus_unown_name(owner);
    if (object != 0) g_dbus_connection_unregister_object(state->bus, object);
    if (state->bus != nullptr) {
      // Replies are queued for sending, so they are flushed before the connection closes.
      g_dbus_connection_flush_sync(state->bus, nullptr, nullptr);
      g_dbus_connection_close_sync(state->bus, nullptr, nullptr);
      g_object_unref(state->bus);
      state->bus = nullptr;
    }
    g_main_context_pop_thread_default(state->context);
  });
}

// The quit is posted as a source on the watcher's context, so it also takes effect if the loop has
// not started yet. The join must come before the unrefs, since the thread uses both objects until
// it ends.
SniWatcher::~SniWatcher() {
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  if (state_->thread.joinable()) state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

// Wakes as soon as the name is either acquired or lost. A loss outweighs an earlier acquisition,
// and running out of time gives false.
bool SniWatcher::owned(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, scaled(limit), [&] { return state_->owned || state_->lost; });
  return state_->owned && !state_->lost;
}

// Reads are counted on arrival, so those still held are included.
std::size_t SniWatcher::property_reads(bool get_all) {
  std::lock_guard lock(state_->mutex);
  return get_all ? state_->get_alls : state_->gets;
}

// Returns whether at least `count` reads are held when the wait ends. After release() new reads
// are answered directly, so the list stays empty.
bool SniWatcher::wait_held(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->held.size() >= count; });
}

std::size_t SniWatcher::held() {
  std::lock_guard lock(state_->mutex);
  return state_->held.size();
}

void SniWatcher::release() {
  // answered on the watcher's own thread, where its connection lives; back once they are sent
  struct Job {
    State* state;
    std::promise<void> sent;
  } job{state_.get(), {}};
  // The job lives on this stack frame, so this function has to wait until the callback has
  // finished using it.
  auto sent = job.sent.get_future();
  g_main_context_invoke(
      state_->context,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        std::vector<GDBusMethodInvocation*> held;
        {
          // Clearing `holding` and taking the list under one lock leaves no read behind. The
          // answers are sent after unlocking, because property_value() locks the same mutex.
          std::lock_guard lock(job->state->mutex);
          job->state->holding = false;
          held.swap(job->state->held);
        }
        for (auto* invocation : held) answer_property_read(job->state, invocation);
        // Flushed before the promise is set, so the replies have gone out when release() returns.
        if (job->state->bus != nullptr) g_dbus_connection_flush_sync(job->state->bus, nullptr, nullptr);
        job->sent.set_value();
        return G_SOURCE_REMOVE;
      },
      &job);
  sent.wait();
}

// The predicate scans the list from the start on each wake and copies the first match while the
// lock is held. With items from pids 410 and 522, wait_item(522) skips the first and wait_item(0)
// takes it. Empty when the limit passes.
std::optional<NotifierItem> SniWatcher::wait_item(int pid, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  std::optional<NotifierItem> found;
  state_->changed.wait_for(lock, scaled(limit), [&] {
    for (auto& [item, p] : state_->items)
      if (pid == 0 || p == pid) {
        found = item;
        return true;
      }
    return false;
  });
  return found;
}

namespace {

// Gives a new reference to the process-wide shared connection, which the caller must unref, or
// null when there is no session bus.
GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// Blocks for up to 5 seconds. Null stands for no bus, an error reply, a timeout or a reply of
// another type than `reply`; otherwise the caller owns the result.
GVariant* call(const NotifierItem& item, const std::string& path, const char* iface, const char* method, GVariant* args,
               const GVariantType* reply) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr) return nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, item.bus_name.c_str(), path.c_str(), iface, method, args, reply,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  return r;
}

std::optional<std::string> menu_path(const NotifierItem& item) { return item_property(item, "Menu"); }

}  // namespace

std::optional<std::string> item_property(const NotifierItem& item, const std::string& name) {
  GVariant* r = call(item, item.path, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"));
  if (r == nullptr) return std::nullopt;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::optional<std::string> out;
  // Both types are accepted because "Menu" is an object path while "Title" is a plain string. A
  // value of another type, such as a boolean, gives nullopt, just as a failed call does.
  if (v != nullptr &&
      (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)))
    out = g_variant_get_string(v, nullptr);
  if (v != nullptr) g_variant_unref(v);
  g_variant_unref(r);
  return out;
}

std::optional<std::vector<MenuEntry>> menu_layout(const NotifierItem& item) {
  auto path = menu_path(item);
  if (!path) return std::nullopt;
  // The "^as" format reads up to the null terminator, so this sends an empty list of names, which
  // in dbusmenu asks for all properties.
  const gchar* no_props[] = {nullptr};
  // Parent 0 is the menu's root and depth -1 asks for the whole tree, though only the first level
  // is kept below.
  GVariant* r = call(item, *path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, no_props),
                     G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (r == nullptr) return std::nullopt;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
  std::vector<MenuEntry> entries;
  // A node is (id, properties, children), so index 2 holds the children, each boxed in a variant.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry e;
    GVariant* props = nullptr;
    // The null skips the child's own children, so submenu entries are not collected.
    g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
    // "&s" points into `props`, so the text is copied into the entry before `props` is released. A
    // property that is absent leaves its field empty.
    const gchar* s = nullptr;
    if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
    if (g_variant_lookup(props, "type", "&s", &s)) e.type = s;
    g_variant_unref(props);
    entries.push_back(std::move(e));
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(r);
  return entries;
}

// Fetches the menu afresh, because the event needs the entry's current id. The label must match
// exactly, and with duplicates the first entry is clicked.
bool click_menu(const NotifierItem& item, const std::string& label) {
  auto path = menu_path(item);
  auto layout = menu_layout(item);
  if (!path || !layout) return false;
  for (const auto& e : *layout) {
    if (e.label != label) continue;
    // Sent without waiting for a reply: "Quit" ends the process before it could answer.
    GDBusConnection* bus = session_bus();
    if (bus == nullptr) return false;
    GDBusMessage* m =
        g_dbus_message_new_method_call(item.bus_name.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event");
    g_dbus_message_set_body(m, g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u));
    g_dbus_message_set_flags(m, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    // True means the connection accepted the message, not that the application acted on it. The
    // flush pushes it out before this function returns.
    bool sent = g_dbus_connection_send_message(bus, m, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(m);
    g_object_unref(bus);
    return sent;
  }
  return false;
}

}  // namespace murvo::testing
