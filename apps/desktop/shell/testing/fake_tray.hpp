#pragma once
// A tray for tests: it records which icons exist and every creation and removal, can be
// told to refuse, and activates menu entries as a click would.
#include <map>
#include <string>
#include <vector>

#include "apps/desktop/shell/tray.hpp"

namespace vexa_workbench::shell::testing {

class FakeTray : public Tray {
 public:
  bool exists(const std::string& id) override { return icons.count(id) > 0; }
  tep_core::Status create(const TrayIconSetup& icon) override {
    if (!refuse.empty()) return tep_core::fail(refuse);
    if (icon.image.empty()) return tep_core::fail("The Quamor tray icon is unavailable");
    icons[icon.id] = icon;
    log.push_back("create " + icon.id);
    return {};
  }
  void remove(const std::string& id) override {
    if (icons.erase(id)) log.push_back("remove " + id);
  }
  void set_menu_handler(std::function<void(const std::string&)> h) override { handler = h; }
  void activate(const std::string& entry) {
    if (handler) handler(entry);
  }

  std::string refuse;  // when set, create fails with this sentence
  std::map<std::string, TrayIconSetup> icons;
  std::vector<std::string> log;
  std::function<void(const std::string&)> handler;
};

}  // namespace vexa_workbench::shell::testing
