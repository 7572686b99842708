#pragma once
// The tray icon of background mode. On Linux it is a StatusNotifierItem shown by the
// desktop's tray host; without a host the icon exists but nobody draws it. No GTK type
// appears here, so the logic that decides when an icon exists is tested with a fake.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace vexa_workbench::shell {

struct TrayMenuEntry {
  std::string id;
  std::string text;
};

// An RGBA image, row by row, without padding.
struct TrayImage {
  std::vector<unsigned char> rgba;
  int width = 0;
  int height = 0;
  bool empty() const { return rgba.empty() || width <= 0 || height <= 0; }
};

struct TrayIconSetup {
  std::string id;
  TrayImage image;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;  // plain, enabled entries in this order
};

// Every member runs on the main thread.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual bool exists(const std::string& id) = 0;
  // Makes the icon with its menu; the caller has checked that no icon of this id exists.
  [[nodiscard]] virtual tep_core::Status create(const TrayIconSetup& icon) = 0;
  // Removes the icon of this id; nothing when there is none.
  virtual void remove(const std::string& id) = 0;
  // The one handler of menu activations of every icon, called with the entry's id.
  virtual void set_menu_handler(std::function<void(const std::string&)> handler) = 0;
};

// The StatusNotifierItem tray (libayatana-appindicator3). The icon image is written once
// as a private PNG into `icon_dir`, where the tray host reads it by name.
std::shared_ptr<Tray> make_status_notifier_tray(std::filesystem::path icon_dir);

}  // namespace vexa_workbench::shell
