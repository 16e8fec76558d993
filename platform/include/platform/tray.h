#pragma once
// The notification-area icon: one per process, with a menu; images are 32 x 32 RGBA, rows from the top.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool separator = false;
};

// left_click: the left button reported at its release. Hosts that open the menu on every click
// (StatusNotifierItem menus) never report one.
enum class TrayIconEvent { left_click, left_press, right_click, middle_click, double_click, pointer };

class Tray {
 public:
  virtual ~Tray() = default;
  // Builds the icon with its menu; the handlers set before are the ones it calls (on the UI thread).
  virtual Outcome create(const std::string& id, const std::string& tooltip, std::span<const std::uint8_t> rgba32,
                         const std::vector<TrayMenuItem>& menu) = 0;
  // Whether an icon with this id was created.
  virtual bool has_icon(std::string_view id) const = 0;
  // From any thread; the change itself happens on the UI thread and the caller waits for it.
  virtual Outcome set_image(std::span<const std::uint8_t> rgba32) = 0;
  virtual Outcome set_tooltip(const std::string& text) = 0;
  virtual void on_menu(std::function<void(const std::string& id)> handler) = 0;
  virtual void on_icon(std::function<void(TrayIconEvent)> handler) = 0;
  // Whether a tray host shows the icon; the reason when it does not. Asks the desktop (the
  // session bus) and waits for its answer: never on the UI thread.
  virtual Result<void> available() const = 0;
  // The desktop's latest answer, kept without asking again (for the UI thread); until the
  // desktop has answered, only what shows without asking (an XEmbed tray) counts.
  virtual bool known_available() const = 0;
};

}  // namespace platform
