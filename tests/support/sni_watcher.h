#pragma once
// A small StatusNotifierWatcher on the session bus, so an indicator registers its item with us,
// and a D-Bus menu client that reads and clicks that item's menu (com.canonical.dbusmenu).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murvo::testing {

struct NotifierItem {
  std::string bus_name;  // unique name of the process that registered it
  std::string path;      // object path of the item
};

class SniWatcher {
 public:
  // Owns org.kde.StatusNotifierWatcher and reports a registered host; false when the name
  // could not be had. A watcher that holds its property reads answers none of them (Get,
  // GetAll) until release(): a tray host that is slow to answer.
  explicit SniWatcher(bool hold_property_reads = false);
  ~SniWatcher();  // releases the name
  SniWatcher(const SniWatcher&) = delete;
  SniWatcher& operator=(const SniWatcher&) = delete;

  bool owned(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Property reads asked so far: Get, or GetAll.
  std::size_t property_reads(bool get_all);
  // Reads asked and not yet answered.
  std::size_t held();
  bool wait_held(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Answers every held read, and holds none from then on.
  void release();
  // The first item registered by `pid` (0: any).
  std::optional<NotifierItem> wait_item(int pid = 0, std::chrono::milliseconds limit = std::chrono::seconds(30));

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct MenuEntry {
  int id = 0;
  std::string label;
  std::string type;  // "separator" or empty
};

// A string property of the item ("Title", "IconName", "Menu"...).
std::optional<std::string> item_property(const NotifierItem& item, const std::string& name);
// The top-level entries of the item's menu, in order.
std::optional<std::vector<MenuEntry>> menu_layout(const NotifierItem& item);
// Sends the "clicked" event for the entry with this label; false when it is missing.
bool click_menu(const NotifierItem& item, const std::string& label);

}  // namespace murvo::testing
