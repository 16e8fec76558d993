/*
 * Puts the application's icon in the system tray and keeps its menu, tooltip and image up to date.
 * Clicks and menu choices reach the handlers registered at setup, which act on the main window,
 * emit an event or exit. Blinking is a chain of single timers: each one posts a job to the shell,
 * and that job checks the shared `TrayBlinkState`, swaps the image and arms the next timer. A
 * later recording change ends an earlier chain by raising the generation number.
 */
#include "tray/tray.h"

#include <vector>

#include "app/commands.h"
#include "app/hooks.h"
#include "app/run.h"

namespace murvo {
namespace {

constexpr std::string_view kInitialTooltip = "Murvo — Voice Typing";
constexpr std::string_view kEmptyTooltip = "Murvo — Type at the speed of speech";
constexpr std::string_view kTooltipPrefix = "Murvo · last: ";
constexpr std::size_t kTooltipChars = 80;

std::vector<platform::TrayMenuItem> tray_menu() {
  return {
      {"show", "Open Murvo", false},
      {"hide", "Hide window", false},
      {"start-recording", "Start Recording", false},
      {"view-history", "View History", false},
      {"", "", true},
      {"quit", "Quit Murvo", false},
  };
}

std::unexpected<std::string> not_initialised() { return std::unexpected(std::string("tray icon not initialised")); }

// What a blink chain carries from tick to tick: `generation` stays as it was at the start,
// `recording_shown` tells which image is up and flips with each swap.
struct BlinkTick {
  App* app;
  std::shared_ptr<TrayBlinkState> state;
  std::uint64_t generation;
  bool recording_shown;
};

void schedule_tick(BlinkTick tick);

// One UI-thread job: the check and the image change together, so a stop that has changed the
// image is never overtaken by a tick that passed its check before the stop's update.
void blink_step(BlinkTick tick) {
  {
    std::lock_guard lock(tick.state->mutex);
    // Both tests are needed: after start (1), stop (2) and start (3) within 600 ms, the first
    // chain's tick finds `recording` true again, but 1 is not 3, so it ends.
    if (!tick.state->recording || tick.state->generation != tick.generation) return;
  }
  platform::Tray* tray = tick.app->platform.tray.get();
  if (tray == nullptr || !tray->has_icon(TRAY_ID)) return;
  const TrayImage& next = tick.recording_shown ? TRAY_ICON_IDLE_RGBA : TRAY_ICON_RECORDING_RGBA;
  // The next tick is armed only after a successful swap, so a failed update ends the chain.
  if (!tray->set_image(next)) return;
  tick.recording_shown = !tick.recording_shown;
  schedule_tick(std::move(tick));
}

void schedule_tick(BlinkTick tick) {
  App* app = tick.app;
  app->clock().after(TRAY_BLINK_INTERVAL, [tick = std::move(tick)]() mutable {
    tick.app->shell().post([tick = std::move(tick)]() mutable { blink_step(std::move(tick)); });
  });
}

}  // namespace

std::expected<void, std::string> setup_tray(App& app) {
  platform::Tray* tray = app.platform.tray.get();
  if (tray == nullptr) return std::unexpected(std::string("tray service not available"));
  auto menu = tray_menu();
  // Checked before the handlers are registered, so a missing icon leaves the tray untouched.
  if (app.context.icon_rgba.empty()) return std::unexpected(std::string("asset not found: default window icon"));
  tray->on_menu([&app](const std::string& id) { handle_tray_menu_event(app, id); });
  tray->on_icon([&app](platform::TrayIconEvent event) { handle_tray_icon_event(app, event); });
  return tray->create(std::string(TRAY_ID), std::string(kInitialTooltip), app.context.icon_rgba, menu);
}

void show_main_window(App& app) {
  platform::Window* main = app.shell().window("main");
  if (main == nullptr) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->focus();
}

void handle_tray_icon_event(App& app, platform::TrayIconEvent event) {
  if (event == platform::TrayIconEvent::left_click) show_main_window(app);
}

void handle_tray_menu_event(App& app, std::string_view id) {
  if (id == "start-recording" || id == "view-history") {
    show_main_window(app);
    app.shell().emit("murvo:tray-action", Json(std::string(id)));
  } else if (id == "show") {
    show_main_window(app);
  } else if (id == "hide") {
    if (platform::Window* main = app.shell().window("main")) (void)main->hide();
  } else if (id == "quit") {
    exit_app(app, 0);
  }
}

std::string tray_tooltip_text(std::string_view text) {
  if (text.empty()) return std::string(kEmptyTooltip);
  // The text is valid UTF-8 (it came through the JSON reader): count lead bytes.
  std::size_t chars = 0;
  // Keeps the full size unless an 81st character turns up: 80 times "é" is 160 bytes and passes
  // whole, one more sets `cut` to 160 and brings the ellipsis.
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kTooltipChars) {
      cut = i;
      break;
    }
    ++chars;
  }
  std::string out(kTooltipPrefix);
  out.append(text.substr(0, cut));
  if (cut < text.size()) out.append("…");
  return out;
}

CommandResult murvo_set_tray_tooltip(App& app, const std::string& text) {
  std::string tooltip = tray_tooltip_text(text);
  platform::Tray* tray = app.platform.tray.get();
  if (tray == nullptr || !tray->has_icon(TRAY_ID)) return not_initialised();
  if (auto set = tray->set_tooltip(tooltip); !set)
    return std::unexpected("could not update tray tooltip: " + set.error());
  return Json(nullptr);
}

// The change is made in `state`, while the blink watches `ref`; both must be the same object, or a
// stop would not reach the ticks.
CommandResult murvo_set_tray_recording(App& app, TrayBlinkState& state, std::shared_ptr<TrayBlinkState> ref,
                                       bool recording) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state.mutex);
    state.recording = recording;
    generation = ++state.generation;
  }
  // Set before the tray is looked at, so the recording counts as work under way even when there is
  // no icon.
  app.work.set(WorkFlag::tray_recording, recording, generation);
  platform::Tray* tray = app.platform.tray.get();
  if (tray == nullptr || !tray->has_icon(TRAY_ID)) return not_initialised();
  if (auto set = tray->set_image(recording ? TRAY_ICON_RECORDING_RGBA : TRAY_ICON_IDLE_RGBA); !set)
    return std::unexpected("could not update tray icon: " + set.error());
  if (recording) run_tray_blink(app, std::move(ref), generation);
  return Json(nullptr);
}

void run_tray_blink(App& app, std::shared_ptr<TrayBlinkState> state, std::uint64_t generation) {
  // Starts as `true` because the recording image has just been set; the first tick therefore shows
  // the idle one.
  schedule_tick(BlinkTick{&app, std::move(state), generation, true});
}

}  // namespace murvo
