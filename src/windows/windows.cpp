#include "windows/windows.h"

#include <cmath>
#include <limits>

#include "app/commands.h"
#include "app/hooks.h"

namespace murvo {
namespace {

// The style's panel surface (--surface-1 of the page's tokens): the indicator's ground where the
// desktop has no compositor to show the page's transparency.
constexpr std::uint32_t INDICATOR_BACKDROP = 0x161A1D;

constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();

std::int64_t saturate32(std::int64_t v) { return v < kMin32 ? kMin32 : (v > kMax32 ? kMax32 : v); }

// Truncation toward zero into 32 bits; not-a-number counts as 0.
std::int64_t truncate32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(kMax32)) return kMax32;
  if (v <= static_cast<double>(kMin32)) return kMin32;
  return static_cast<std::int64_t>(std::trunc(v));
}

std::uint64_t bump(IndicatorPhaseState& state) {
  std::lock_guard lock(state.mutex);
  return ++state.generation;
}

CommandResult hide_indicator(App& app) {
  platform::Window* w = app.shell().window(INDICATOR_LABEL);
  if (w == nullptr) return Json(nullptr);
  if (auto hidden = w->hide(); !hidden) return std::unexpected("could not hide recording indicator: " + hidden.error());
  return Json(nullptr);
}

}  // namespace

platform::WindowOptions preview_window_options() {
  platform::WindowOptions o;
  o.label = std::string(PREVIEW_LABEL);
  o.url = "index.html?view=preview";
  o.title = "Murvo preview";
  o.width = 480;
  o.height = 260;
  o.min_width = 360;
  o.min_height = 200;
  o.visible = true;
  o.decorations = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.focused = true;
  o.transparent = false;
  o.shadow = true;
  o.resizable = true;
  o.minimizable = true;
  o.maximizable = true;
  o.closable = true;
  return o;
}

platform::WindowOptions indicator_window_options() {
  platform::WindowOptions o;
  o.label = std::string(INDICATOR_LABEL);
  o.url = "index.html?view=recording-indicator";
  o.title = "Murvo recording";
  o.width = 96;
  o.height = 64;
  o.visible = false;
  o.decorations = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.focused = false;  // the badge never takes the focus from the window being dictated into
  o.transparent = true;
  o.backdrop = INDICATOR_BACKDROP;
  o.shadow = false;
  o.resizable = true;
  o.minimizable = false;
  o.maximizable = false;
  o.closable = false;
  return o;
}

std::int32_t indicator_x(std::int64_t width, double scale) {
  std::int64_t a = truncate32(96.0 * scale);
  std::int64_t b = truncate32(2.0 * scale);
  return static_cast<std::int32_t>(saturate32(saturate32(width) - (a + b)));
}

std::optional<IndicatorPhase> parse_indicator_phase(std::string_view phase) {
  if (phase == "recording") return IndicatorPhase::recording;
  if (phase == "processing") return IndicatorPhase::processing;
  if (phase == "done") return IndicatorPhase::done;
  if (phase == "hidden") return IndicatorPhase::hidden;
  return std::nullopt;
}

CommandResult murvo_show_preview_window(App& app, PendingPreviewText& state, const std::string& text) {
  if (text.empty()) return std::unexpected(std::string("preview payload is empty"));
  {
    std::lock_guard lock(state.mutex);
    state.text = text;
  }
  platform::Window* w = app.shell().window(PREVIEW_LABEL);
  if (w == nullptr) {
    // The new page asks for its text with murvo_take_preview_text once it has loaded.
    auto created = app.shell().create_window(preview_window_options());
    if (created) return Json(nullptr);
    // A concurrent call may have created it first; then this call is the second show.
    w = app.shell().window(PREVIEW_LABEL);
    if (w == nullptr) return std::unexpected("could not build preview window: " + created.error());
  }
  (void)w->show();
  (void)w->unminimize();
  (void)w->focus();
  app.shell().emit("murvo:preview-text", Json(text));
  return Json(nullptr);
}

CommandResult murvo_hide_preview_window(App& app) {
  platform::Window* w = app.shell().window(PREVIEW_LABEL);
  if (w == nullptr) return Json(nullptr);
  if (auto hidden = w->hide(); !hidden) return std::unexpected("could not hide preview window: " + hidden.error());
  return Json(nullptr);
}

CommandResult murvo_take_preview_text(App&, PendingPreviewText& state) {
  std::lock_guard lock(state.mutex);
  return state.text ? Json(*state.text) : Json(nullptr);
}

std::expected<void, std::string> ensure_recording_indicator_window(App& app) {
  if (app.shell().window(INDICATOR_LABEL) != nullptr) return {};
  auto created = app.shell().create_window(indicator_window_options());
  if (!created) {
    // Two commands may race to create it; the one that lost finds the winner's window.
    if (app.shell().window(INDICATOR_LABEL) != nullptr) return {};
    return std::unexpected("could not build recording-indicator window: " + created.error());
  }
  // Placement only affects looks: without a primary monitor the system's position stays.
  if (auto monitor = app.shell().primary_monitor())
    (void)(*created)->set_position_physical(indicator_x(monitor->width, monitor->scale), 0);
  return {};
}

CommandResult murvo_show_recording_indicator(App& app, std::shared_ptr<IndicatorPhaseState> state) {
  bump(*state);
  if (auto ensured = ensure_recording_indicator_window(app); !ensured) return std::unexpected(ensured.error());
  if (platform::Window* w = app.shell().window(INDICATOR_LABEL)) (void)w->show();
  return Json(nullptr);
}

CommandResult murvo_set_recording_indicator_phase(App& app, std::shared_ptr<IndicatorPhaseState> state,
                                                  const std::string& phase_text) {
  std::uint64_t generation = bump(*state);
  auto phase = parse_indicator_phase(phase_text);
  if (!phase) return std::unexpected("unknown recording indicator phase: " + phase_text);
  // What the page says of its dictation counts, whatever the window then does.
  app.work.set(WorkFlag::dictation_phase, *phase == IndicatorPhase::recording || *phase == IndicatorPhase::processing,
               generation);
  if (*phase == IndicatorPhase::hidden) return hide_indicator(app);

  if (auto ensured = ensure_recording_indicator_window(app); !ensured) return std::unexpected(ensured.error());
  app.shell().emit("murvo:indicator-phase", Json(phase_text));
  platform::Window* w = app.shell().window(INDICATOR_LABEL);
  if (w == nullptr) return std::unexpected(std::string("could not show recording indicator: window destroyed"));
  if (auto shown = w->show(); !shown) return std::unexpected("could not show recording indicator: " + shown.error());
  if (*phase == IndicatorPhase::processing)
    auto_hide_recording_indicator(app, PROCESSING_AUTO_HIDE, std::move(state), generation);
  else if (*phase == IndicatorPhase::done)
    auto_hide_recording_indicator(app, DONE_AUTO_HIDE, std::move(state), generation);
  return Json(nullptr);
}

CommandResult murvo_hide_recording_indicator(App& app, std::shared_ptr<IndicatorPhaseState> state) {
  app.work.set(WorkFlag::dictation_phase, false, bump(*state));
  return hide_indicator(app);
}

void auto_hide_recording_indicator(App& app, std::chrono::milliseconds delay,
                                   std::shared_ptr<IndicatorPhaseState> state, std::uint64_t generation) {
  app.clock().after(delay, [&app, state = std::move(state), generation]() mutable {
    // The check and the hide run as one UI-thread job; a newer command's show, also carried
    // out on the UI thread, therefore comes after a hide that passed its check.
    app.shell().post([&app, state = std::move(state), generation] {
      {
        std::lock_guard lock(state->mutex);
        if (state->generation != generation) return;
      }
      // A dictation left "processing" this long is over as far as a restart is concerned; a
      // transcription still in flight counts on its own.
      app.work.set(WorkFlag::dictation_phase, false, generation);
      if (platform::Window* w = app.shell().window(INDICATOR_LABEL)) (void)w->hide();
    });
  });
}

}  // namespace murvo
