#include "desktop_text/paste.h"

#include <future>
#include <thread>

#include "app/run.h"

namespace murvo {
namespace {

// Ctrl + one character key, with one synthesiser that is dropped on return.
std::expected<void, std::string> send_chord(App& app, char key) {
  auto created = app.platform.keys->create();
  if (!created) return std::unexpected("could not initialise input synthesiser: " + created.error());
  auto& input = **created;
  if (auto pressed = input.press_control(); !pressed) return std::unexpected("press modifier failed: " + pressed.error());

  platform::Outcome clicked;
  try {
    clicked = input.click_char(key);
  } catch (...) {
    // A crashing click must not leave Control down.
    (void)input.release_control();
    throw;
  }
  auto released = input.release_control();
  if (!clicked) return std::unexpected(std::string("press ") + key + " failed: " + clicked.error());
  if (!released) return std::unexpected("release modifier failed: " + released.error());
  return {};
}

}  // namespace

void sleep_wait(std::chrono::milliseconds ms) {
  // The command body answers synchronously on a worker, so this worker waits here. A timer wait
  // that blocks on its own completion could starve the workers that must run the timer.
  std::this_thread::sleep_for(ms);
}

std::expected<void, std::string> send_paste_keystroke(App& app) { return send_chord(app, 'v'); }
std::expected<void, std::string> send_copy_keystroke(App& app) { return send_chord(app, 'c'); }

std::expected<void, std::string> run_keystroke_task(App& app,
                                                    std::function<std::expected<void, std::string>(App&)> body,
                                                    const std::string& join_prefix) {
  auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto future = promise->get_future();
  app.runtime.spawn_blocking([&app, body = std::move(body), promise] {
    try {
      promise->set_value(body(app));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return future.get();
  } catch (const std::exception& e) {
    return std::unexpected(join_prefix + e.what());
  } catch (...) {
    return std::unexpected(join_prefix + "task ended abnormally");
  }
}

// Steps before the wait: the text staged on the clipboard and, when one of our windows is in
// front, the application the user came from brought back. Answers the wait before Ctrl+V.
static std::expected<std::chrono::milliseconds, std::string> stage_paste(App& app, const std::string& text) {
  if (text.empty()) return std::unexpected(std::string("paste payload is empty"));
  if (auto staged = app.platform.clipboard->write_text(text); !staged)
    return std::unexpected("could not stage paste on clipboard: " + staged.error());
  app.clipboard_left.remember(text);

  // One of our windows in front ("main", or the preview whose Paste was pressed): the text
  // belongs in the application the user came from.
  auto delay = PASTE_DELAY;
  auto front = app.platform.foreground->foreground_window();
  if (front && *front != 0 && is_our_window(app, *front)) {
    std::optional<platform::NativeHandle> stored;
    {
      std::lock_guard lock(LAST_EXTERNAL_WINDOW.mutex);
      stored = LAST_EXTERNAL_WINDOW.handle;
    }
    if (stored && !is_our_window(app, *stored) && app.platform.foreground->is_window(*stored))
      delay = app.platform.foreground->set_foreground(*stored) ? PASTE_DELAY_HANDED_BACK : PASTE_DELAY;
  }
  return delay;
}

void paste_text(App& app, std::string text, CommandReply reply) {
  // Under way from the staging of the text to the keystroke's answer.
  auto ticket = std::make_shared<WorkInProgress::Ticket>(app.work.begin());
  CommandReply done = [ticket, reply = std::move(reply)](CommandResult result) {
    ticket->end();
    reply(std::move(result));
  };
  auto delay = stage_paste(app, text);
  if (!delay) return done(std::unexpected(delay.error()));
  // A timer, then the blocking pool: streaming chunks and the paste share the workers, and
  // neither the wait nor the synthesiser holds one.
  app.clock().after(*delay, [&app, done = std::move(done)] {
    app.runtime.spawn_blocking([&app, done] {
      CommandResult result = Json(nullptr);
      try {
        if (auto sent = send_paste_keystroke(app); !sent) result = std::unexpected(sent.error());
      } catch (const std::exception& e) {
        result = std::unexpected(std::string("paste task join failed: ") + e.what());
      } catch (...) {
        result = std::unexpected(std::string("paste task join failed: task ended abnormally"));
      }
      done(std::move(result));
    });
  });
}

}  // namespace murvo
