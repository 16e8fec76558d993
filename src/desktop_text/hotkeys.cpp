// The two hotkey slots and the handler that turns shortcut presses into events.
#include <algorithm>

#include "app/commands.h"
#include "app/hooks.h"
#include "desktop_text/accelerator.h"

namespace murvo {
namespace {

struct Slot {
  std::optional<std::string> ActiveHotkey::* accelerator;
  std::optional<platform::Shortcut> ActiveHotkey::* shortcut;
  const char* register_failure;    // followed by the accelerator, ": " and the error
  const char* unregister_failure;  // followed by the error
};
constexpr Slot kMain{&ActiveHotkey::accelerator, &ActiveHotkey::shortcut, "Could not register hotkey ",
                     "Could not unregister hotkey: "};
constexpr Slot kSelection{&ActiveHotkey::selection_accelerator, &ActiveHotkey::selection_shortcut,
                          "Could not register selection-transform hotkey ",
                          "Could not unregister selection-transform hotkey: "};

CommandResult register_slot(App& app, ActiveHotkey& state, const std::string& accelerator, const Slot& slot) {
  auto shortcut = parse_accelerator(accelerator);
  if (!shortcut) return std::unexpected(shortcut.error());
  {
    std::lock_guard lock(state.mutex);
    auto previous = std::exchange(state.*slot.shortcut, std::nullopt);
    if (previous) (void)app.platform.shortcuts->unregister_shortcut(*previous);
    (state.*slot.accelerator).reset();
  }
  // Not under the lock: the service may take a while, and the handler takes the same lock.
  if (auto registered = app.platform.shortcuts->register_shortcut(*shortcut); !registered)
    return std::unexpected(slot.register_failure + accelerator + ": " + registered.error());
  std::lock_guard lock(state.mutex);
  state.*slot.accelerator = accelerator;
  state.*slot.shortcut = *shortcut;
  return Json(nullptr);
}

CommandResult unregister_slot(App& app, ActiveHotkey& state, const Slot& slot) {
  std::lock_guard lock(state.mutex);
  auto previous = std::exchange(state.*slot.shortcut, std::nullopt);
  if (previous) {
    if (auto removed = app.platform.shortcuts->unregister_shortcut(*previous); !removed)
      return std::unexpected(slot.unregister_failure + removed.error());
  }
  (state.*slot.accelerator).reset();
  return Json(nullptr);
}

}  // namespace

CommandResult register_global_hotkey(App& app, ActiveHotkey& state, const std::string& accelerator) {
  return register_slot(app, state, accelerator, kMain);
}
CommandResult unregister_global_hotkey(App& app, ActiveHotkey& state) { return unregister_slot(app, state, kMain); }
CommandResult register_selection_transform_hotkey(App& app, ActiveHotkey& state, const std::string& accelerator) {
  return register_slot(app, state, accelerator, kSelection);
}
CommandResult unregister_selection_transform_hotkey(App& app, ActiveHotkey& state) {
  return unregister_slot(app, state, kSelection);
}

void on_global_shortcut(App& app, const std::shared_ptr<ActiveHotkey>& state, const platform::Shortcut& shortcut,
                        platform::ShortcutState shortcut_state) {
  bool selection = false;
  {
    std::lock_guard lock(state->mutex);
    auto& held = state->held_selection;
    auto it = std::ranges::find(held, shortcut.id);
    if (shortcut_state == platform::ShortcutState::released) {
      // The page may change or drop the slot while the keys are down (a settings reload): the
      // release still belongs to the press the page saw.
      selection = it != held.end();
      if (selection) held.erase(it);
    } else {
      selection = state->selection_shortcut && *state->selection_shortcut == shortcut;
      if (selection && it == held.end()) held.push_back(shortcut.id);
    }
  }
  const char* event = selection ? "murvo:selection-hotkey" : "murvo:hotkey";
  const char* payload = shortcut_state == platform::ShortcutState::pressed ? "pressed" : "released";
  try {
    app.shell().emit(event, Json(payload));
  } catch (...) {
  }
}

}  // namespace murvo
