// The shell on GTK3 + WebKitGTK 4.1: windows by label, our URI scheme, the page bridge, events.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "linux/bridge_script.h"
#include "linux/downloads.h"
#include "linux/factories.h"
#include "linux/glib_ptr.h"
#include "linux/gtk_shell.h"
#include "linux/origin.h"
#include "linux/reload_backoff.h"
#include "linux/webkit_quirks.h"
#include "platform/ui_call.h"

namespace platform::linux_backend {
namespace {

using Json = nlohmann::ordered_json;

// Runs a job on the UI thread; safe from any thread. On the UI thread it runs at once; from
// another it is queued for the main loop, never run where it was posted: g_main_context_invoke
// would run it on a worker whenever the loop does not hold the context (before it starts, once
// it has stopped), and GTK must not be called there. Jobs queued after the loop stopped never run.
void post_to_ui(std::function<void()> job) {
  if (g_main_context_is_owner(g_main_context_default())) {
    try {
      job();
    } catch (...) {
    }
    return;
  }
  auto* heap = new std::function<void()>(std::move(job));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* fn = static_cast<std::function<void()>*>(data);
        try {
          (*fn)();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

class GtkShell;

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkShell& shell, WindowOptions options) : shell_(shell), options_(std::move(options)) {}

  const std::string& label() const override { return options_.label; }
  void on_event(std::function<bool(WindowEvent)> handler) override {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(handler);
  }

  // The "destroy" signal: the window is gone for good.
  void destroyed();
  // The document shown has ended (UI thread): the application hears of it once, and calls and
  // events from now on belong to the next load.
  void page_gone();

  bool dispatch(WindowEvent event) {
    std::function<bool(WindowEvent)> h;
    {
      std::lock_guard lock(handler_mutex_);
      h = handler_;
    }
    return h ? h(event) : false;
  }

  GtkShell& shell_;
  WindowOptions options_;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // UI thread only. Whether a document holds the current page number: none before the first
  // commit, nor between a process's end and the next commit.
  bool page_shown = false;
  gint64 loaded_at = 0;  // monotonic µs of the page's load
  std::chrono::seconds next_pause = kFirstPause;
  guint reload_source = 0;  // a load after a pause, still waiting

 protected:
  void on_ui(const std::function<void()>& job) const override;
  Outcome show_now() override;
  Outcome hide_now() override;
  Outcome unminimize_now() override;
  Outcome minimize_now() override;
  Outcome focus_now() override;
  Outcome move_now(std::int64_t x, std::int64_t y) override;
  bool visible_now() const override;
  Result<NativeHandle> handle_now() const override;
  Outcome close_now() override;

 private:
  std::mutex handler_mutex_;
  std::function<bool(WindowEvent)> handler_;
};

class GtkShell final : public Shell {
 public:
  Outcome init(ShellConfig config) override;
  Result<int> run(std::function<void()> ready) override;
  void post(std::function<void()> job) override { post_to_ui(std::move(job)); }
  bool on_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }
  Result<Window*> create_window(const WindowOptions& options) override;
  Window* window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }
  std::optional<Monitor> primary_monitor() override;
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void exit(int code) override {
    exit_code_ = code;
    post_to_ui([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }
  Outcome open_external(std::string_view url) override {
    GErrorSlot error;
    std::string u(url);
    if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, error.out())) return fail(error.text("could not open the link"));
    return {};
  }
  void evaluate(std::string_view label, std::string body, std::function<void(Result<Json>)> done) override;
  void add_emit_tap(std::function<void(std::string_view, const Json&)> tap) override {
    std::lock_guard lock(mutex_);
    taps_.push_back(std::move(tap));
  }
  void emit_to_page(std::string_view label, std::uint64_t page, std::string_view event, const Json& payload) override;
  void on_page_ended(std::function<void(std::string_view, std::uint64_t)> handler) override {
    std::lock_guard lock(mutex_);
    page_ended_ = std::move(handler);
  }
  void tell_page_ended(const std::string& label, std::uint64_t page) {
    std::function<void(std::string_view, std::uint64_t)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = page_ended_;
    }
    if (handler) handler(label, page);
  }

  // Runs fn on the UI thread and waits for it, within the bound of every UI wait: a step that
  // has not started by then is dropped and answers as failed (a window step leaves its caller's
  // failure in place).
  // Once the loop has stopped a step from a worker is not made at all.
  template <class F>
  auto ui_sync(F&& fn) -> decltype(fn()) {
    using T = decltype(fn());
    if (on_ui_thread()) return fn();
    if constexpr (std::is_void_v<T>) {
      if (stopped_) return;
      (void)call_on_ui(*this, UI_WAIT_LIMIT, [&] {
        fn();
        return true;
      });
    } else {
      if (!stopped_)
        if (auto done = call_on_ui(*this, UI_WAIT_LIMIT, std::forward<F>(fn))) return std::move(*done);
      if constexpr (std::is_same_v<T, bool>)
        return false;
      else if constexpr (requires { T(std::nullopt); })
        return std::nullopt;
      else
        return fail(stopped_ ? "the UI has stopped" : "the UI thread did not answer in time");
    }
  }

  // The address a window's page is loaded from.
  std::string page_url(const WindowOptions& options) const {
    return origin_prefix_ + (options.url.starts_with('/') ? options.url.substr(1) : options.url);
  }

  bool our_page(WebKitWebView* view) const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && is_app_page(uri, config_.scheme);
  }
  // An address a page would leave for: the web and mail open in the system browser, anything
  // else is refused; a page that is not ours opens nothing.
  void leave_for(WebKitWebView* view, std::string_view uri) {
    switch (leave_action(view != nullptr && our_page(view), uri)) {
      case LeaveAction::open_in_browser:
        // the launcher's error may quote the address: not logged
        (void)open_external(uri);
        return;
      case LeaveAction::refuse: {
        std::string_view scheme = scheme_of(uri);
        std::fprintf(stderr, "navigation refused: an address of scheme %.*s: leaves Murvo's own pages\n",
                     static_cast<int>(scheme.size()), scheme.data());
        return;
      }
      case LeaveAction::ignore:
        std::fprintf(stderr, "navigation refused: asked by a page that is not Murvo's own\n");
        return;
    }
  }
  // A download our page started from its own content.
  bool our_download(WebKitWebView* view, std::string_view uri) const {
    return view != nullptr && our_page(view) && is_app_download(uri, config_.scheme);
  }

  void forget(GtkWindowImpl* w) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(w->label());
    if (it != windows_.end() && it->second == w) windows_.erase(it);
  }

  ShellConfig config_;
  std::string origin_prefix_;
  WebKitWebContext* web_context_ = nullptr;
  std::thread::id ui_thread_;
  std::atomic<bool> stopped_{false};
  std::atomic<int> exit_code_{0};
  std::mutex mutex_;
  std::map<std::string, GtkWindowImpl*, std::less<>> windows_;
  // Destroyed windows stay allocated so a pointer held by a worker never dangles.
  std::vector<std::unique_ptr<GtkWindowImpl>> all_windows_;
  std::vector<std::function<void(std::string_view, const Json&)>> taps_;
  std::function<void(std::string_view, std::uint64_t)> page_ended_;
};

// --- asset scheme ------------------------------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request) {
  GPtr<GError, g_error_free> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Only our own host; anything else is not ours to serve.
  if (uri == nullptr || !std::string_view(uri).starts_with(shell->origin_prefix_)) {
    finish_not_found(request);
    return;
  }
  std::optional<AssetResponse> asset;
  if (shell->config_.assets) asset = shell->config_.assets(path ? path : "");
  if (!asset) {
    finish_not_found(request);
    return;
  }
  auto* bytes = new std::string(std::move(asset->bytes));
  GBytesPtr gbytes(g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, bytes));
  GObjectPtr<GInputStream> input(g_memory_input_stream_new_from_bytes(gbytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(input.get(), static_cast<gint64>(g_bytes_get_size(gbytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // set_http_headers replaces what set_content_type stored: the type goes in here too (nosniff)
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  if (asset->csp) soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", shell->origin_prefix_.substr(0, shell->origin_prefix_.size() - 1).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// --- page bridge ---------------------------------------------------------------------------------

struct ReplyState {
  GPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  GObjectPtr<JSCContext> context;
  std::atomic<bool> answered{false};
};

// One value in our JSON form, through the engine's own JSON text.
Json value_through_json(JSCValue* value) {
  GCharPtr json_text(jsc_value_to_json(value, 0));
  return Json::parse(json_text ? json_text.get() : "null");
}

// A page's call, {cmd, args}, in our JSON form. The arguments' strings are read straight out of
// the engine: a dictation's audio is one string of megabytes, and a stringify and parse of it
// held the UI thread for most of a second. Every other value goes through JSON as before; a
// property that JSON leaves out (undefined, a function) is left out here too.
Json call_message(JSCValue* message) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message) || jsc_value_is_function(message))
    return value_through_json(message);
  Json out = Json::object();
  GStrvPtr names(jsc_value_object_enumerate_properties(message));
  for (gchar** name = names.get(); name != nullptr && *name != nullptr; ++name) {
    GObjectPtr<JSCValue> property(jsc_value_object_get_property(message, *name));
    if (std::string_view(*name) != "args" || !jsc_value_is_object(property.get()) || jsc_value_is_array(property.get()) ||
        jsc_value_is_function(property.get())) {
      if (!jsc_value_is_undefined(property.get()) && !jsc_value_is_function(property.get()))
        out[*name] = value_through_json(property.get());
      continue;
    }
    Json args = Json::object();
    GStrvPtr keys(jsc_value_object_enumerate_properties(property.get()));
    for (gchar** key = keys.get(); key != nullptr && *key != nullptr; ++key) {
      GObjectPtr<JSCValue> arg(jsc_value_object_get_property(property.get(), *key));
      if (jsc_value_is_undefined(arg.get()) || jsc_value_is_function(arg.get())) continue;
      if (jsc_value_is_string(arg.get())) {
        // as bytes: a text may hold NUL characters
        GBytesPtr text(jsc_value_to_string_as_bytes(arg.get()));
        if (!text) throw std::runtime_error("an argument is not valid text");
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(text.get(), &size));
        args[*key] = std::string(bytes != nullptr ? bytes : "", size);
      } else {
        args[*key] = value_through_json(arg.get());
      }
    }
    out[*name] = std::move(args);
  }
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  GtkShell& shell = w->shell_;
  // The responder travels to workers; whichever holder lets go last, the engine's reply and
  // context are let go on the UI thread.
  std::shared_ptr<ReplyState> state(new ReplyState, [&shell](ReplyState* s) {
    if (!shell.on_ui_thread()) return post_to_ui([s] { delete s; });
    delete s;
  });
  state->reply.reset(webkit_script_message_reply_ref(reply));
  state->context.reset(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));

  Responder respond = [state](Result<Json> result) {
    if (state->answered.exchange(true)) return;
    Json envelope = result ? Json{{"ok", *result}} : Json{{"err", result.error()}};
    std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    post_to_ui([state, text = std::move(text)] {
      GObjectPtr<JSCValue> v(jsc_value_new_from_json(state->context.get(), text.c_str()));
      if (v == nullptr) v.reset(jsc_value_new_null(state->context.get()));
      webkit_script_message_reply_return_value(state->reply.get(), v.get());
    });
  };

  // Calls are accepted only from pages of our own scheme.
  if (!w->alive() || !shell.our_page(w->view)) {
    respond(fail("calls are accepted only from Murvo's own pages"));
    return TRUE;
  }
  InvokeRequest request;
  request.window = w->label();
  request.page = w->page();
  try {
    Json message = call_message(value);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      respond(fail("malformed call"));
    } else {
      request.cmd = message["cmd"].get<std::string>();
      if (auto args = message.find("args"); args != message.end() && args->is_object()) request.args = std::move(*args);
      else request.args = Json::object();
      if (shell.config_.invoke) shell.config_.invoke(std::move(request), respond);
      else respond(fail("no command handler"));
    }
  } catch (const std::exception& e) {
    respond(fail(std::string("malformed call: ") + e.what()));
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(answer)) return FALSE;
    // what the engine cannot show is a download, and only ours are kept
    const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(answer));
    if (uri != nullptr && w->shell_.our_download(view, uri)) webkit_policy_decision_download(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  std::string_view u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && u.starts_with(w->shell_.origin_prefix_)) return FALSE;
  // The engine hands a blob link of our page (an export) to us as a navigation: save it, never show it.
  if (u.starts_with("blob:") && w->shell_.our_download(view, u)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // Never leave our origin: links to the web open in the system browser.
  webkit_policy_decision_ignore(decision);
  w->shell_.leave_for(view, u);
  return TRUE;
}

// A page's window.open: WebKit asks for a new view, which our windows never make; the address
// goes where a link's would.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req != nullptr ? webkit_uri_request_get_uri(req) : nullptr;
  w->shell_.leave_for(view, uri != nullptr ? uri : "");
  return nullptr;
}

// Our pages may write the clipboard without a click (a dictation started by the hotkey copies its
// text); the setting follows the page being loaded, so no other origin ever holds it.
// A new document in the view (a reload, a navigation, the load after a crash) ends the page that
// was there; calls that came before the commit were the old page's.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  gboolean ours = w->shell_.our_page(view) ? TRUE : FALSE;
  if (webkit_settings_get_javascript_can_access_clipboard(settings) != ours)
    webkit_settings_set_javascript_can_access_clipboard(settings, ours);
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->page_gone();
    w->page_shown = true;
    w->loaded_at = g_get_monotonic_time();
  }
}

void load_page_again(GtkWindowImpl* w) {
  w->reload_source = 0;
  // destroyed windows stay allocated (GtkShell::all_windows_)
  if (!w->alive() || w->view == nullptr) return;
  w->loaded_at = g_get_monotonic_time();
  webkit_web_view_load_uri(w->view, w->shell_.page_url(w->options_).c_str());
}

// The web process behind the page ended: the window would stay empty, its page's hotkey and
// events going nowhere. The application hears of it (what the page drove is over), then the page
// starts again in the same window, on the session and storage it left; a page that keeps dying
// soon after its load waits longer each time (reload_backoff), on a timer, so the tray's items
// work meanwhile. Windows share one process, so every one of them comes here. Even an immediate
// load waits for the main loop: the engine is still taking the dead process apart while it
// tells us.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "terminated"
                                                                       : "crashed";
  auto lived = std::chrono::microseconds(g_get_monotonic_time() - w->loaded_at);
  ReloadBackoff backoff = reload_backoff(std::chrono::duration_cast<std::chrono::milliseconds>(lived), w->next_pause);
  w->next_pause = backoff.next;
  if (backoff.wait.count() > 0)
    std::fprintf(stderr, "web process of window %s ended: %s; loading the page again in %lld s\n", w->label().c_str(),
                 why, static_cast<long long>(backoff.wait.count()));
  else
    std::fprintf(stderr, "web process of window %s ended: %s; loading the page again\n", w->label().c_str(), why);
  w->page_gone();
  w->page_shown = false;
  if (w->reload_source != 0) g_source_remove(w->reload_source);
  auto again = [](gpointer d) -> gboolean {
    load_page_again(static_cast<GtkWindowImpl*>(d));
    return G_SOURCE_REMOVE;
  };
  w->reload_source = backoff.wait.count() > 0
                         ? g_timeout_add(static_cast<guint>(std::chrono::milliseconds(backoff.wait).count()), again, w)
                         : g_idle_add(again, w);
}

// --- downloads -----------------------------------------------------------------------------------

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto folder = download_folder();
  if (!folder) {
    std::fprintf(stderr, "download not saved: %s\n", folder.error().c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  std::filesystem::path target = unused_path(*folder, safe_file_name(suggested ? suggested : ""));
  GCharPtr destination(g_filename_to_uri(target.c_str(), nullptr, nullptr));
  webkit_download_set_destination(download, destination.get());
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  const char* destination = webkit_download_get_destination(download);
  std::fprintf(stderr, "download to %s failed: %s\n", destination ? destination : "(no destination)",
               error ? error->message : "unknown error");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri == nullptr || !shell->our_download(webkit_download_get_web_view(download), uri)) {
    std::fprintf(stderr, "download refused: not from Murvo's own pages\n");
    webkit_download_cancel(download);
    return;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* w = static_cast<GtkWindowImpl*>(data);
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && w->shell_.our_page(view)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

GObjectPtr<GdkPixbuf> icon_pixbuf(const std::vector<std::uint8_t>& rgba) {
  if (rgba.size() != 32 * 32 * 4) return nullptr;
  GBytesPtr bytes(g_bytes_new(rgba.data(), rgba.size()));
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
}

// --- shell ---------------------------------------------------------------------------------------

void show_backdrop(GtkWindowImpl* w);

Outcome GtkShell::init(ShellConfig config) {
  config_ = std::move(config);
  origin_prefix_ = config_.scheme + "://localhost/";
  apply_process_quirks();
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialize GTK: cannot open display");
  ui_thread_ = std::this_thread::get_id();

  std::string data = config_.data_dir.empty() ? std::string() : config_.data_dir + "/webview";
  std::string cache = config_.data_dir.empty() ? std::string() : config_.data_dir + "/webview-cache";
  GObjectPtr<WebKitWebsiteDataManager> manager(
      data.empty() ? webkit_website_data_manager_new_ephemeral()
                   : webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                     cache.c_str(), nullptr));
  // Left alone, the web process keeps what each dictation's garbage took (the collector can go
  // minutes without a full collection, and the allocator holds on to what it freed): it grew by
  // about 130 kB a dictation for good. Checked every 10 s: past 76 MiB of its own memory (a fresh
  // idle page holds about 60) it trims its caches, past 81 MiB it also collects in full and gives
  // its free memory back. It is never killed for its size: that would end a dictation.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 90);
  // Strict first: each setter refuses a value on the wrong side of the other's current one, and
  // the default strict threshold (0.5) lies below 0.85.
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.9);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.85);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 10);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                                 "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, config_.scheme.c_str(), serve_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), this);

  if (auto icon = icon_pixbuf(config_.icon_rgba)) gtk_window_set_default_icon(icon.get());
  // a compositor that stops (or starts) changes what a transparent window's clear pixels show
  if (GdkScreen* screen = gdk_screen_get_default())
    g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
                       auto* shell = static_cast<GtkShell*>(data);
                       std::vector<GtkWindowImpl*> windows;
                       {
                         std::lock_guard lock(shell->mutex_);
                         for (auto& [label, w] : shell->windows_) windows.push_back(w);
                       }
                       for (auto* w : windows) show_backdrop(w);
                     }),
                     this);
  return {};
}

Result<int> GtkShell::run(std::function<void()> ready) {
  auto* heap = new std::function<void()>(std::move(ready));
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  gtk_main();
  stopped_ = true;
  return exit_code_.load();
}

// A transparent window shows through to the desktop only in an RGBA visual on a composited
// screen; otherwise the page stands on its backdrop (the web view's own white when none is set).
void show_backdrop(GtkWindowImpl* w) {
  const WindowOptions& o = w->options_;
  if (!o.transparent || w->window == nullptr || w->view == nullptr) return;
  GdkScreen* screen = gtk_widget_get_screen(w->window);
  bool clear =
      gdk_screen_is_composited(screen) && gtk_widget_get_visual(w->window) == gdk_screen_get_rgba_visual(screen);
  GdkRGBA colour{1, 1, 1, 1};
  if (clear) {
    colour = GdkRGBA{0, 0, 0, 0};
  } else if (o.backdrop) {
    colour = GdkRGBA{((*o.backdrop >> 16) & 0xFF) / 255.0, ((*o.backdrop >> 8) & 0xFF) / 255.0,
                     (*o.backdrop & 0xFF) / 255.0, 1};
  }
  webkit_web_view_set_background_color(w->view, &colour);
}

Result<Window*> GtkShell::create_window(const WindowOptions& options) {
  return ui_sync([&]() -> Result<Window*> {
    {
      std::lock_guard lock(mutex_);
      if (windows_.contains(options.label)) return fail("a window labelled " + options.label + " already exists");
    }
    auto impl = std::make_unique<GtkWindowImpl>(*this, options);
    GtkWindowImpl* w = impl.get();

    GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
    std::string allow = origin_prefix_ + "*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    GPtr<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
        kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), script.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm.get(), "murvo", nullptr);
    g_signal_connect(ucm.get(), "script-message-with-reply-received::murvo", G_CALLBACK(on_script_message), w);

    GObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    GObjectPtr<WebKitSettings> owned_settings(webkit_settings_new());
    WebKitSettings* settings = owned_settings.get();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_enable_mediasource(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Our windows are small and mostly still: accelerated compositing would hold about 117 MB in
    // the web process for nothing the user sees. CSS animations (the indicator's bars) still run,
    // painted in software.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    apply_web_view_quirks(settings);

    // Later windows share the first window's web process (one page engine, not one per window).
    WebKitWebView* related = nullptr;
    {
      std::lock_guard lock(mutex_);
      for (auto& [label, other] : windows_)
        if (other->alive() && other->view != nullptr) {
          related = other->view;
          break;
        }
    }
    if (related != nullptr) {
      w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             ucm.get(), "settings", settings, "website-policies", policies.get(), nullptr));
    } else {
      w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                             ucm.get(), "settings", settings, "website-policies", policies.get(), nullptr));
    }
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), w);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
    gtk_window_set_title(win, options.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(options.width), static_cast<int>(options.height));
    if (options.min_width || options.min_height) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(options.min_width.value_or(0));
      geometry.min_height = static_cast<int>(options.min_height.value_or(0));
      gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(win, options.decorations);
    gtk_window_set_keep_above(win, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, options.skip_taskbar);
    gtk_window_set_focus_on_map(win, options.focused);
    gtk_window_set_accept_focus(win, options.focused);
    gtk_window_set_resizable(win, options.resizable);
    gtk_window_set_deletable(win, options.closable);
    if (!options.shadow || !options.decorations) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (options.transparent) {
      // Without a compositor the alpha of an RGBA window is not shown: its clear pixels come out
      // black. The page then stands on its backdrop, in a visual of the screen's own.
      GdkScreen* screen = gtk_widget_get_screen(w->window);
      GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
      if (visual != nullptr && gdk_screen_is_composited(screen)) {
        gtk_widget_set_visual(w->window, visual);
        gtk_widget_set_app_paintable(w->window, TRUE);
      }
      show_backdrop(w);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       auto* self = static_cast<GtkWindowImpl*>(d);
                       // The close button is only a hint to the window manager; Alt+F4 still asks.
                       if (!self->options_.closable) return TRUE;
                       return self->dispatch(WindowEvent::close_requested) ? TRUE : FALSE;
                     }),
                     w);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       static_cast<GtkWindowImpl*>(d)->dispatch(WindowEvent::focused);
                       return FALSE;
                     }),
                     w);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) -> gboolean {
                       static_cast<GtkWindowImpl*>(d)->dispatch(WindowEvent::unfocused);
                       return FALSE;
                     }),
                     w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                       static_cast<GtkWindowImpl*>(d)->destroyed();
                     }),
                     w);

    w->loaded_at = g_get_monotonic_time();
    webkit_web_view_load_uri(w->view, page_url(options).c_str());
    gtk_widget_realize(w->window);
    if (options.visible) {
      gtk_widget_show_all(w->window);
      if (options.focused) gtk_window_present(win);
    } else {
      gtk_widget_show(GTK_WIDGET(w->view));
    }
    {
      std::lock_guard lock(mutex_);
      windows_[options.label] = w;
      all_windows_.push_back(std::move(impl));
    }
    return static_cast<Window*>(w);
  });
}

std::optional<Monitor> GtkShell::primary_monitor() {
  return ui_sync([&]() -> std::optional<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    int scale = gdk_monitor_get_scale_factor(monitor);
    return Monitor{static_cast<std::int64_t>(geometry.width) * scale, static_cast<std::int64_t>(geometry.height) * scale,
                   static_cast<double>(scale)};
  });
}

void deliver_event(GtkWindowImpl* w, const std::string& event, const std::string& payload) {
  if (!w->alive() || w->view == nullptr || !w->shell_.our_page(w->view)) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "eventName", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payloadJson", g_variant_new_string(payload.c_str()));
  // The engine only reads the arguments: their floating reference is ours to drop, or every
  // event's payload stays (the microphone's batches made that megabytes a minute).
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(
      w->view, "const b = window.__MURVO_BRIDGE__; if (b) b.deliver(eventName, payloadJson);", -1, arguments,
      nullptr, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

void GtkShell::emit(std::string_view event, const Json& payload) {
  std::vector<std::function<void(std::string_view, const Json&)>> taps;
  {
    std::lock_guard lock(mutex_);
    taps = taps_;
  }
  for (auto& tap : taps) tap(event, payload);
  std::string e(event);
  std::string p = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  post_to_ui([this, e, p] {
    std::vector<GtkWindowImpl*> targets;
    {
      std::lock_guard lock(mutex_);
      for (auto& [label, w] : windows_) targets.push_back(w);
    }
    for (auto* w : targets) deliver_event(w, e, p);
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  std::string l(label), e(event);
  std::string p = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  post_to_ui([this, l, e, p] {
    if (auto* w = static_cast<GtkWindowImpl*>(window(l))) deliver_event(w, e, p);
  });
}

void GtkShell::emit_to_page(std::string_view label, std::uint64_t page, std::string_view event, const Json& payload) {
  std::vector<std::function<void(std::string_view, const Json&)>> taps;
  {
    std::lock_guard lock(mutex_);
    taps = taps_;
  }
  for (auto& tap : taps) tap(event, payload);
  std::string l(label), e(event);
  std::string p = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  post_to_ui([this, l, page, e, p] {
    auto* w = static_cast<GtkWindowImpl*>(window(l));
    if (w != nullptr && w->page_shown && w->page() == page) deliver_event(w, e, p);
  });
}

void GtkShell::evaluate(std::string_view label, std::string body, std::function<void(Result<Json>)> done) {
  std::string l(label);
  post_to_ui([this, l, body = std::move(body), done = std::move(done)]() mutable {
    auto* w = static_cast<GtkWindowImpl*>(window(l));
    if (w == nullptr || !w->alive() || !our_page(w->view)) return done(fail("no such page: " + l));
    auto* heap = new std::function<void(Result<Json>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<Json>)>> cb(static_cast<std::function<void(Result<Json>)>*>(data));
          GErrorSlot error;
          GObjectPtr<JSCValue> value(
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
          if (value == nullptr) return (*cb)(fail(error.text("script failed")));
          Json out = nullptr;
          if (!jsc_value_is_undefined(value.get())) {
            GCharPtr text(jsc_value_to_json(value.get(), 0));
            try {
              out = Json::parse(text ? text.get() : "null");
            } catch (...) {
            }
          }
          (*cb)(std::move(out));
        },
        heap);
  });
}

// --- window --------------------------------------------------------------------------------------

void GtkWindowImpl::destroyed() {
  mark_destroyed();
  shell_.forget(this);
  dispatch(WindowEvent::destroyed);
  page_gone();
  page_shown = false;
  if (reload_source != 0) g_source_remove(std::exchange(reload_source, 0));
  window = nullptr;
  view = nullptr;
}
void GtkWindowImpl::page_gone() {
  if (!page_shown) return;  // a process's end and the next commit tell it once
  shell_.tell_page_ended(label(), end_page());
}
void GtkWindowImpl::on_ui(const std::function<void()>& job) const { shell_.ui_sync([&] { job(); }); }
Outcome GtkWindowImpl::show_now() {
  gtk_widget_show_all(window);
  return {};
}
Outcome GtkWindowImpl::hide_now() {
  gtk_widget_hide(window);
  return {};
}
Outcome GtkWindowImpl::unminimize_now() {
  gtk_window_deiconify(GTK_WINDOW(window));
  return {};
}
Outcome GtkWindowImpl::minimize_now() {
  gtk_window_iconify(GTK_WINDOW(window));
  return {};
}
Outcome GtkWindowImpl::focus_now() {
  if (options_.focused) gtk_window_present(GTK_WINDOW(window));
  return {};
}
bool GtkWindowImpl::visible_now() const { return window != nullptr && gtk_widget_get_visible(window); }
Outcome GtkWindowImpl::move_now(std::int64_t x, std::int64_t y) {
  int scale = gtk_widget_get_scale_factor(window);
  if (scale < 1) scale = 1;
  gtk_window_move(GTK_WINDOW(window), static_cast<int>(x / scale), static_cast<int>(y / scale));
  return {};
}
Result<NativeHandle> GtkWindowImpl::handle_now() const {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return fail("window has no native handle");
  return static_cast<NativeHandle>(GDK_WINDOW_XID(gdk));
}
Outcome GtkWindowImpl::close_now() {
  gtk_widget_destroy(window);
  return {};
}

}  // namespace

std::unique_ptr<Shell> make_gtk_shell() { return std::make_unique<GtkShell>(); }

}  // namespace platform::linux_backend
