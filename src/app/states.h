#pragma once
// The four managed states, one instance each for the whole process, each behind its own mutex.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace murvo {

struct ActiveHotkey {
  std::mutex mutex;
  std::optional<std::string> accelerator;
  std::optional<std::string> selection_accelerator;
  std::optional<platform::Shortcut> shortcut;
  std::optional<platform::Shortcut> selection_shortcut;
  // Ids of combinations whose press went out as a selection-hotkey event and that are still down:
  // their release goes out under the same event even when the slots changed in between.
  std::vector<std::uint32_t> held_selection;
};

struct PendingPreviewText {
  std::mutex mutex;
  std::optional<std::string> text;
};

struct TrayBlinkState {
  std::mutex mutex;
  bool recording = false;
  std::uint64_t generation = 0;
};

struct IndicatorPhaseState {
  std::mutex mutex;
  std::uint64_t generation = 0;
};

}  // namespace murvo
