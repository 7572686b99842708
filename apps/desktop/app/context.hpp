#pragma once
// The application's built-in configuration: names, version, the main window, the
// programs shipped beside the executable, the updater and the package information.
// Nothing here is read from a file at run time.
#include <memory>
#include <string>
#include <vector>

#include "apps/desktop/shell/window_shell.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::app {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // the release manifest
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string windows_install_mode = "passive";
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain application id; also names the data folder
  std::vector<shell::WindowConfig> windows;
  std::string frontend_dist;  // the built interface embedded at build time
  std::string dev_url;        // development builds only
  std::vector<std::string> icons;
  std::vector<std::string> external_bins;  // resolved beside the executable
  tep_core::Json plugins;                  // plugin settings by plugin name
  UpdaterConfig updater;
  PackageInfo package;
  std::vector<unsigned char> default_window_icon;  // 32 x 32 RGBA
};

// The cloud service's default origin and the update host are reserved names that can
// never reach anybody: nothing leaves this machine unless the user points it somewhere.
inline constexpr const char* kDefaultCloudBaseUrl = "https://cloud.quamor.invalid";
inline constexpr const char* kApplicationId = "dev.quamor.workbench";

// Builds the context. The only failure is a fixed value that does not parse.
tep_core::Result<std::shared_ptr<const AppContext>> build_context();

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
// A thread that cannot be created stops the process; a failed build writes one line
// to standard error and exits with status 101.
std::shared_ptr<const AppContext> build_context_on_own_thread();

}  // namespace vexa_workbench::app
