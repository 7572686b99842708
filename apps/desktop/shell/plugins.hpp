#pragma once
// The plugin commands pages may call ("plugin:<plugin>|<command>"): windows,
// web views, clipboard, notifications, app information, paths, events and the
// process restart. The caller has already passed the permission check.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/shell/invoke.hpp"
#include "apps/desktop/shell/resource_table.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::shell {

// What the plugin commands need of the window shell. Every member runs on the
// main thread.
class PluginHost {
 public:
  struct AppInfo {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::filesystem::path data_dir;
  };

  virtual ~PluginHost() = default;
  virtual const AppInfo& app_info() const = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::vector<std::string> labels() = 0;
  virtual void show(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  // Asks the window to close, as its close button does: the close may be prevented.
  virtual void close(const std::string& label) = 0;
  virtual void toggle_maximize(const std::string& label) = 0;
  virtual bool is_fullscreen(const std::string& label) = 0;
  virtual bool is_visible(const std::string& label) = 0;
  virtual bool is_minimized(const std::string& label) = 0;
  virtual bool is_focused(const std::string& label) = 0;
  virtual void start_dragging(const std::string& label) = 0;
  // "light", "dark", or nothing to follow the system.
  virtual void set_theme(const std::optional<std::string>& theme) = 0;
  virtual tep_core::Status set_zoom(const std::string& label, double zoom) = 0;
  [[nodiscard]] virtual tep_core::Status create_window(const WindowConfig& config) = 0;
  virtual void emit_event(const std::string& target_label, const std::string& event,
                          const Json& payload) = 0;
  virtual void restart() = 0;
  // The window's resources (objects commands handed to it by number).
  virtual ResourceTable& resources() = 0;
};

namespace plugins {

// Answers one plugin command through its responder. `call.command` is the full
// key; unknown or unsupported commands are answered with an error sentence.
void handle(PluginHost& host, Invoke call);

// A window label the shell accepts: letters, digits, "-", "/", ":" and "_".
bool valid_label(const std::string& label);

// The path of an embedded page for a URL given by a page: a path of the
// application's origin ("index.html", "/viewer?id=1", "quamor://app/x"), or
// nothing for any other address.
std::optional<std::string> app_page_path(const std::string& url);

}  // namespace plugins
}  // namespace vexa_workbench::shell
