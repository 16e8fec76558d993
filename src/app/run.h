#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "platform/platform.h"

namespace murvo {

struct RunOptions {
  std::string executable;              // as recorded at start-up, for restart
  std::vector<std::string> arguments;  // without the program path
  // Called on the UI thread once setup_app has run (the command harness uses it).
  std::function<void(App&)> on_ready;
  // Called on the UI thread with every command a page calls, before it runs (the command harness
  // prints their names, so tests can wait for the page's own start-up calls).
  std::function<void(const platform::InvokeRequest&)> on_page_call;
  // Called with each such call's window, name and whether it succeeded, once it has answered (on
  // the thread that answers it): tests wait for a step of the page to have finished.
  std::function<void(const std::string& window, const std::string& cmd, bool ok)> on_page_answer;
};

// Configures the shell, builds the context on its own thread, runs the event loop.
// Returns the process exit code (101 on fatal start-up errors); the caller ends the process
// with it at once (std::_Exit), since workers of the run time are not joined.
int run(std::unique_ptr<platform::Platform> platform, RunOptions options);

std::expected<void, std::string> setup_app(App& app);
// UI thread: a window's page load has ended; what it had under way natively is let go of.
void forget_dead_page(App& app, std::string_view window, std::uint64_t page);
// Returns true when the default action must be prevented.
bool on_main_window_event(App& app, platform::WindowEvent event);
std::optional<platform::NativeHandle> main_window_hwnd(App& app);
// Whether the window is one of ours ("main", "preview", "recording-indicator").
bool is_our_window(App& app, platform::NativeHandle window);
// UI thread: remembers the window in front as the one to hand the focus back to, unless it is one
// of ours; nothing in front keeps the value held.
void remember_external_window(App& app, std::optional<platform::NativeHandle> front);
// Runs the before-exit work, hands our clipboard text to the desktop's clipboard manager and ends
// the loop with the code.
void exit_app(App& app, int code);

}  // namespace murvo
