#include "app/run.h"

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/hooks.h"
#include "common/proxy.h"

extern char** environ;

namespace murvo {

LastExternalWindow LAST_EXTERNAL_WINDOW;

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<Context> context;
  std::string failure;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = build_generated_context();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// Context built on an 8 MiB thread and joined; the error text on failure.
std::expected<Context, std::string> build_context_on_thread(bool& thread_failed) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    thread_failed = true;
    return std::unexpected(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  }
  pthread_setname_np(thread, "create-context");
  pthread_join(thread, nullptr);
  if (!job.context) return std::unexpected(job.failure);
  return std::move(*job.context);
}

std::string data_dir_for(platform::Platform& p) {
  auto dir = p.paths ? p.paths->app_data_dir() : platform::Result<std::filesystem::path>(std::unexpected("no paths"));
  return dir ? dir->string() : std::string();
}

}  // namespace

int run(std::unique_ptr<platform::Platform> platform, RunOptions options) {
  bool thread_failed = false;
  auto built = build_context_on_thread(thread_failed);
  if (!built) {
    if (thread_failed)
      std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", built.error().c_str());
    else
      std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                   built.error().c_str());
    return 101;
  }
  const Context* context = new Context(std::move(*built));

  // One running copy per desktop session: a later start hands over to the running one before it
  // makes any window, tray icon or hotkey, and ends.
  platform::SingleInstance* instance = platform->instance.get();
  if (instance != nullptr && instance->claim(context->identifier) == platform::InstanceRole::secondary) return 0;

  // Kept until the process ends: a worker may still be inside a body when the loop stops, and
  // the caller ends the process right after run() returns without unwinding them.
  auto& runtime = *new Runtime();
  auto& app = *new App{*platform, *context, runtime};
  auto* kept_platform = platform.release();
  (void)kept_platform;
  app.executable = options.executable;
  app.arguments = options.arguments;

  // A later start asks for the main window, as the tray's "Open Murvo" does.
  if (instance != nullptr) instance->on_activate([&app] { show_main_window(app); });

  // The shortcut handler holds its own reference to ActiveHotkey.
  if (app.platform.shortcuts) {
    app.platform.shortcuts->set_handler(
        [&app, hotkey = app.active_hotkey](const platform::Shortcut& s, platform::ShortcutState state) {
          on_global_shortcut(app, hotkey, s, state);
        });
  }

  // The transcription client and the updater follow the desktop's proxy settings, as the web
  // view does.
  set_desktop_proxy_resolver(app.platform.proxies.get());

  // Every change of the active window, not only main's focus-out: after main -> Y -> X -> main
  // the paste belongs in X.
  if (app.platform.foreground) {
    app.platform.foreground->on_active_window_changed([&app](platform::NativeHandle window) {
      app.shell().post([&app, window] { remember_external_window(app, window); });
    });
  }

  platform::ShellConfig config;
  config.identifier = context->identifier;
  config.data_dir = data_dir_for(app.platform);
  config.icon_rgba = context->icon_rgba;
  config.assets = [&app](std::string_view path) { return serve_asset(app.context, path); };
  config.invoke = [&app, on_page_call = options.on_page_call, on_page_answer = options.on_page_answer](
                      platform::InvokeRequest request, platform::Responder respond) {
    if (on_page_call) on_page_call(request);
    if (on_page_answer)
      respond = [on_page_answer, window = request.window, cmd = request.cmd, respond = std::move(respond),
                 answered = std::make_shared<std::atomic<bool>>(false)](platform::Result<Json> answer) {
        if (answered->exchange(true)) return;  // the first answer stands, as the shell's own
        const bool ok = answer.has_value();
        respond(std::move(answer));
        on_page_answer(window, cmd, ok);
      };
    dispatch_call(app, std::move(request), std::move(respond));
  };

  auto fatal_shell = [](const std::string& error) {
    std::fprintf(stderr, "error while running Murvo: %s\n", error.c_str());
    return 101;
  };
  if (auto s = app.shell().init(std::move(config)); !s) return fatal_shell(s.error());
  auto main_window = app.shell().create_window(context->main_window);
  if (!main_window) return fatal_shell(main_window.error());

  int setup_code = 0;
  auto code = app.shell().run([&] {
    auto setup = setup_app(app);
    if (!setup) {
      std::fprintf(stderr, "error while running Murvo: %s\n", setup.error().c_str());
      setup_code = 101;
      app.shell().exit(101);
      return;
    }
    if (options.on_ready) options.on_ready(app);
  });
  if (!code) return fatal_shell(code.error());
  return setup_code != 0 ? setup_code : *code;
}

std::expected<void, std::string> setup_app(App& app) {
  if (auto tray = setup_tray(app); !tray) return tray;
  (void)ensure_recording_indicator_window(app);
  run_auto_update(app);
  if (platform::Window* main = app.shell().window("main")) {
    main->on_event([&app](platform::WindowEvent event) { return on_main_window_event(app, event); });
  }
  // Every window may open a microphone, so every window's page end is heard.
  app.shell().on_page_ended(
      [&app](std::string_view window, std::uint64_t page) { forget_dead_page(app, window, page); });
  return {};
}

// A page that ended (reloaded, navigated, or its process died) has no reader for the dictation
// microphones it had open. The main page drove the dictation, and with it went whatever would
// have turned its tray blink, its indicator and their work-in-progress flags off again: a flag
// left on would hold an update's restart back for good. The page that is loaded next starts
// idle. Calls still in flight (a transcription, a paste) end on their own; a meeting capture is
// native and goes on.
void forget_dead_page(App& app, std::string_view window, std::uint64_t page) {
  close_page_microphones(app, window, page);
  if (window != "main") return;
  (void)murvo_set_tray_recording(app, *app.tray_blink, app.tray_blink, false);
  (void)murvo_hide_recording_indicator(app, app.indicator_phase);
}

bool on_main_window_event(App& app, platform::WindowEvent event) {
  switch (event) {
    case platform::WindowEvent::close_requested: {
      if (platform::Window* main = app.shell().window("main")) {
        // Without a tray host the window would be unreachable once hidden. The answer is the
        // desktop's latest, not asked for now: a slow bus must not hold the close.
        bool tray_shown = app.platform.tray && app.platform.tray->known_available();
        if (tray_shown) (void)main->hide();
        else (void)main->minimize();
      }
      return true;
    }
    case platform::WindowEvent::unfocused: {
      if (!app.platform.foreground) return false;
      remember_external_window(app, app.platform.foreground->foreground_window());
      return false;
    }
    default: return false;
  }
}

std::optional<platform::NativeHandle> main_window_hwnd(App& app) {
  platform::Window* main = app.shell().window("main");
  if (main == nullptr) return std::nullopt;
  auto handle = main->native_handle();
  if (!handle) return std::nullopt;
  return *handle;
}

bool is_our_window(App& app, platform::NativeHandle window) {
  for (const char* label : {"main", "preview", "recording-indicator"}) {
    platform::Window* w = app.shell().window(label);
    if (w == nullptr) continue;
    if (auto handle = w->native_handle(); handle && *handle == window) return true;
  }
  return false;
}

void remember_external_window(App& app, std::optional<platform::NativeHandle> front) {
  if (!front || *front == 0 || is_our_window(app, *front)) return;
  std::lock_guard lock(LAST_EXTERNAL_WINDOW.mutex);
  LAST_EXTERNAL_WINDOW.handle = *front;
}

void release_single_instance(App& app) {
  if (app.platform.instance) app.platform.instance->release();
}

void exit_app(App& app, int code) {
  // First: a start from now on becomes the running copy rather than activating this one, however
  // long the rest of the shut-down takes.
  release_single_instance(app);
  std::vector<std::function<void()>> jobs;
  {
    std::lock_guard lock(app.before_exit_mutex);
    jobs = app.before_exit;
  }
  for (auto& job : jobs) {
    try {
      job();
    } catch (...) {
    }
  }
  // A transcript copied or a text given back stays on the clipboard after we are gone, where the
  // desktop runs a clipboard manager. Done here, not left to the end of the UI loop: a restart
  // from a worker must not depend on how the loop ends.
  if (app.platform.clipboard) app.platform.clipboard->store();
  app.shell().exit(code);
}

CommandResult murvo_restart_app(App& app) {
  std::vector<std::string> argv_store;
  argv_store.push_back(app.executable);
  for (const auto& a : app.arguments) argv_store.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new copy must find the name free, or it would hand over to this one and end.
  release_single_instance(app);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, app.executable.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    if (app.platform.instance) app.platform.instance->reclaim();
    return std::unexpected("could not restart Murvo: " + std::string(std::strerror(rc)) + " (os error " +
                           std::to_string(rc) + ")");
  }
  exit_app(app, 0);
  return Json(nullptr);
}

}  // namespace murvo
