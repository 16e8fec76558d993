#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool separator = false;
};

enum class TrayIconEvent { click, double_click, other };

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Outcome create(const std::string& id, const std::string& tooltip, const std::vector<std::uint8_t>& rgba32,
                        const std::vector<TrayMenuItem>& menu) = 0;
  virtual Outcome set_image(const std::vector<std::uint8_t>& rgba32) = 0;
  virtual Outcome set_tooltip(const std::string& text) = 0;
  virtual void on_menu(std::function<void(const std::string& id)> handler) = 0;
  virtual void on_icon(std::function<void(TrayIconEvent)> handler) = 0;
  // Whether a tray host shows the icon; the reason when it does not.
  virtual Result<void> available() const = 0;
};

}  // namespace platform
