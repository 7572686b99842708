#pragma once
// The window shell on GTK3 + WebKitGTK: windows, the bridge between pages and the
// backend, embedded interface files, tray, dialogs. No GTK type appears here.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/shell/invoke.hpp"
#include "apps/desktop/shell/resource_table.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::shell {

// The scheme and origin of the embedded interface: every window shows pages of
// this origin, and only its top-level documents may call commands.
inline constexpr char kAppScheme[] = "quamor";
inline constexpr char kAppOrigin[] = "quamor://app";

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a path of the embedded origin
  std::string title = "Quamor";
  int width = 1440, height = 900;
  int min_width = 1000, min_height = 640;
  // Kept as data; the Linux shell has no overlay title bar or traffic lights.
  std::optional<std::pair<double, double>> traffic_light_position;
  bool transparent = false;
  bool hidden_title = false;
};

// Events of one window, handed to the window-event hook on the main thread.
enum class WindowEventKind { CloseRequested, Destroyed, Resized, Focused, Unfocused, ThemeChanged };
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  // For CloseRequested: set to true to keep the window open.
  bool* prevent_close = nullptr;
};

enum class RunEventKind { Ready, Reopen, ExitRequested, Exit };

// What commands and hooks see of the shell. Every member is safe to call from any
// thread: GTK work is marshalled to the main thread.
class Shell {
 public:
  virtual ~Shell() = default;
  // Emits an event to every window (label empty) or to the window with that label.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  virtual void emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  // A message on a channel that a page passed as an argument (progress of long work).
  virtual void channel_send(const std::string& label, const std::string& channel_id,
                            const Json& message) = 0;
  virtual void show_window(const std::string& label) = 0;  // show, unminimise, focus
  virtual void hide_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // Asks the application to leave; runs the exit-requested and exit hooks.
  virtual void request_exit(int code) = 0;
  // Leaves and starts the executable again once the shutdown has run.
  virtual void request_restart() = 0;
  // Runs a function on the main thread (the GTK loop) without waiting.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Objects handed to a window by number; they go when the window goes.
  virtual ResourceTable& resources() = 0;
};

}  // namespace vexa_workbench::shell
