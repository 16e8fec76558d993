#pragma once
// The application handle every command body and handler receives.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime.h"
#include "app/states.h"
#include "app/work.h"
#include "context/context.h"
#include "platform/platform.h"
#include "transcription/microphone.h"

namespace murvo {

// What Murvo's own last clipboard step left there: the cleared clipboard, the selection it then
// read, a paste's or a transcript's text, a give-back's own write. A give-back writes only over
// that, so whatever the user copied since stays. Any thread; the mutex guards only the field.
class ClipboardLeft {
 public:
  void remember(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  // None until a step of ours has touched the clipboard.
  std::optional<std::string> text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

struct App {
  platform::Platform& platform;
  const Context& context;
  Runtime& runtime;

  std::shared_ptr<ActiveHotkey> active_hotkey = std::make_shared<ActiveHotkey>();
  PendingPreviewText pending_preview;
  std::shared_ptr<TrayBlinkState> tray_blink = std::make_shared<TrayBlinkState>();
  std::shared_ptr<IndicatorPhaseState> indicator_phase = std::make_shared<IndicatorPhaseState>();
  ClipboardLeft clipboard_left;

  // The dictation, paste or meeting under way, which an automatic restart waits for.
  WorkInProgress work;

  // Recorded at start-up: restart runs this path with these arguments, not /proc/self/exe,
  // which names the replaced file after an update.
  std::string executable;
  std::vector<std::string> arguments;

  // Work to do before the process ends (e.g. finalising a running meeting capture). Added to on
  // the UI thread, run by whichever thread ends the process (an update's restart runs on a
  // worker): both under the mutex.
  std::mutex before_exit_mutex;
  std::vector<std::function<void()>> before_exit;

  // Timers of the blink and auto-hide tasks; null means the run time's own.
  Timers* timers = nullptr;

  // The dictation microphones the page has open. Last: released first, while everything their
  // callbacks reach is still there.
  std::shared_ptr<DictationMicrophones> microphones = std::make_shared<DictationMicrophones>();

  platform::Shell& shell() const { return *platform.shell; }
  Timers& clock() const { return timers ? *timers : static_cast<Timers&>(runtime); }
};

// Adds `job` (a callable type with an `app` member) to app.before_exit unless one of its type for
// this app is there already, so a command run many times registers it once.
template <class Job>
void add_before_exit_once(App& app, Job job) {
  std::lock_guard lock(app.before_exit_mutex);
  for (const auto& held : app.before_exit)
    if (const auto* mine = held.template target<Job>(); mine != nullptr && mine->app == &app) return;
  app.before_exit.push_back(std::move(job));
}

// The latest active window that is not one of ours, where a paste from our windows goes; written
// on the UI thread only.
struct LastExternalWindow {
  std::mutex mutex;
  std::optional<platform::NativeHandle> handle;
};
extern LastExternalWindow LAST_EXTERNAL_WINDOW;

}  // namespace murvo
