/*
 * Holds the tray and the credential store in plain memory, so a test can read back what was set.
 * Calls that can fail first look at the matching optional error text; when it is set they return
 * it and leave the stored values as they were. Handlers given to the tray are run by choose and
 * click, which play the user. Each object guards its state with its own mutex.
 */
#pragma once
// Fakes of the tray and the credential store: every call recorded, failures injectable.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/credentials.h"
#include "platform/tray.h"

namespace platform::fake {

class FakeTray final : public Tray {
 public:
  Outcome create(const std::string& i, const std::string& t, std::span<const std::uint8_t> rgba,
                 const std::vector<TrayMenuItem>& m) override {
    std::lock_guard lock(mutex);
    // Checked before anything is stored, so has_icon stays false until a create succeeds.
    if (create_error) return fail(*create_error);
    id = i;
    tooltip = t;
    image.assign(rgba.begin(), rgba.end());
    menu = m;
    created = true;
    return {};
  }
  bool has_icon(std::string_view i) const override {
    std::lock_guard lock(mutex);
    return created && id == i;
  }
  Outcome set_image(std::span<const std::uint8_t> rgba) override {
    std::lock_guard lock(mutex);
    if (image_error) return fail(*image_error);
    image.assign(rgba.begin(), rgba.end());
    // create fills image without adding here, so image_changes counts updates alone: one create
    // and two successful set_image calls give 2.
    images.push_back(image);
    return {};
  }
  Outcome set_tooltip(const std::string& t) override {
    std::lock_guard lock(mutex);
    if (tooltip_error) return fail(*tooltip_error);
    tooltip = t;
    return {};
  }
  void on_menu(std::function<void(const std::string&)> h) override {
    std::lock_guard lock(mutex);
    menu_handler = std::move(h);
  }
  void on_icon(std::function<void(TrayIconEvent)> h) override {
    std::lock_guard lock(mutex);
    icon_handler = std::move(h);
  }
  Result<void> available() const override {
    std::lock_guard lock(mutex);
    if (unavailable) return fail(*unavailable);
    return {};
  }
  bool known_available() const override {
    std::lock_guard lock(mutex);
    // Reads the same field as available, so the two answers change together.
    return !unavailable.has_value();
  }

  // Test side: the user picks a menu entry or clicks the icon.
  void choose(const std::string& item) {
    std::function<void(const std::string&)> h;
    {
      std::lock_guard lock(mutex);
      // Copied so the handler runs unlocked: one that calls back into the tray, say set_tooltip,
      // would otherwise block on this non-recursive mutex.
      h = menu_handler;
    }
    if (h) h(item);
  }
  void click(TrayIconEvent event) {
    std::function<void(TrayIconEvent)> h;
    {
      std::lock_guard lock(mutex);
      h = icon_handler;
    }
    if (h) h(event);
  }
  std::vector<std::uint8_t> image_snapshot() const {
    std::lock_guard lock(mutex);
    return image;
  }
  std::size_t image_changes() const {
    std::lock_guard lock(mutex);
    return images.size();
  }

  // Mutable because const queries such as has_icon lock it too.
  mutable std::mutex mutex;
  bool created = false;
  std::string id, tooltip;
  std::vector<std::uint8_t> image;
  std::vector<std::vector<std::uint8_t>> images;  // every set_image that succeeded
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string&)> menu_handler;
  std::function<void(TrayIconEvent)> icon_handler;
  // A text set here makes its call fail every time until it is reset; the call does not clear it.
  std::optional<std::string> create_error, image_error, tooltip_error, unavailable;
};

class FakeCredentials final : public CredentialStore {
 public:
  Outcome open(const std::string&, const std::string&) override {
    std::lock_guard lock(mutex);
    // Logged before the error check, so a call made to fail still shows in the log.
    log.push_back("open");
    if (open_error) return fail(*open_error);
    return {};
  }
  Result<std::optional<std::string>> read(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex);
    log.push_back("read");
    if (read_error) return fail(*read_error);
    auto it = entries.find(service + "/" + account);
    // A missing entry is a success holding an empty optional, distinct from the failure read_error
    // causes.
    if (it == entries.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  Outcome write(const std::string& service, const std::string& account, const std::string& label,
                const std::string& secret) override {
    std::lock_guard lock(mutex);
    log.push_back("write");
    if (write_error) return fail(*write_error);
    // Overwrites an earlier secret: service "mail" with account "ann" is kept under "mail/ann".
    entries[service + "/" + account] = secret;
    labels[service + "/" + account] = label;
    return {};
  }
  Outcome remove(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex);
    log.push_back("remove");
    if (remove_error) return fail(*remove_error);
    // Erasing an absent key does nothing, so removing a missing entry succeeds.
    entries.erase(service + "/" + account);
    return {};
  }
  // Adds nothing to the log, unlike the calls above.
  Result<void> available() override {
    std::lock_guard lock(mutex);
    if (unavailable) return fail(*unavailable);
    return {};
  }
  std::mutex mutex;
  std::map<std::string, std::string> entries, labels;  // key "service/account"
  std::vector<std::string> log;
  std::optional<std::string> open_error, read_error, write_error, remove_error, unavailable;
};

}  // namespace platform::fake
