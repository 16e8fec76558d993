/*
 * Describes a key chord as a modifier mask plus a key number, with an interface that registers
 * chords and reports their presses and releases to a handler.
 */
#pragma once
#include <cstdint>
#include <functional>

#include "platform/result.h"

namespace platform {

namespace modifier {
inline constexpr std::uint32_t alt = 0x1;
inline constexpr std::uint32_t control = 0x8;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t super = 0x2000;
}  // namespace modifier

struct Shortcut {
  std::uint32_t modifiers = 0;
  std::uint8_t key = 0;  // number of the W3C UI Events code value
  std::uint32_t id = 0;  // modifiers << 16 | key

  // Packs both parts into id: control (0x8) with key 0x2E gives 0x8002E. Modifiers must fit in 16
  // bits, as the shift drops higher ones.
  static Shortcut make(std::uint32_t modifiers, std::uint8_t key) {
    return Shortcut{modifiers, key, (modifiers << 16) | key};
  }
  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

enum class ShortcutState { pressed, released };

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  virtual Outcome register_shortcut(const Shortcut& shortcut) = 0;
  virtual Outcome unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual void set_handler(std::function<void(const Shortcut&, ShortcutState)> handler) = 0;
};

}  // namespace platform
