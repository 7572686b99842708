#pragma once
// The window library: the GTK3 + WebKitGTK part of the shell (windows, web views, dialogs,
// tray) is built as a shared library of its own, libvexa-window.so beside the executable,
// and opened only when the window application starts. The tool-server modes of the same
// executable therefore never map GTK, WebKit or the hundred and more libraries they bring,
// which made up most of a tool server's start. No GTK type appears here.
//
// The library takes everything else it uses (the core library, the test bridge, the
// embedded files) from the executable, which exports its symbols; the executable reaches
// the library only through the table below, so it has no link-time dependency on it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/shell/dialogs.hpp"
#include "apps/desktop/shell/test_bridge.hpp"
#include "apps/desktop/shell/tray.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::shell {

struct WindowOptions {
  std::string application_id;
  std::string product_name = "Quamor";
  std::string version;
  std::vector<WindowConfig> windows;  // created when the loop starts
  // The application data folder; the web views keep their data below it.
  std::filesystem::path data_dir;
  // The end-to-end test bridge the environment asked for; it starts listening once
  // the setup hook has run.
  std::optional<TestBridge::Settings> test_bridge;
  // Called around every wait of a file dialog for a person's answer (dialogs.hpp).
  dialogs::PersonWaits person_waits;
};

// The shell of the window application, as the assembly drives it.
class WindowHost : public Shell {
 public:
  // Registration, before run(). Hooks are called on the main thread.
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_window_event_hook(std::function<void(WindowEvent&)> hook) = 0;
  virtual void set_run_event_hook(std::function<void(RunEventKind)> hook) = 0;
  // Runs once when the loop is ready and the configured windows exist, before any
  // command: until it has run, every command is answered "Quamor is still starting".
  // An error ends the process: "Quamor could not start: <text>", status 1.
  virtual void set_setup_hook(std::function<tep_core::Status()> hook) = 0;
  // Runs the main loop until the application leaves; returns the exit code after
  // the Exit hook. After a restart request it starts the executable again with
  // the original arguments instead of returning (it returns 1 if that fails).
  virtual int run() = 0;
};

// What the window library hands the executable. The executable and the library are built
// together; `interface_number` and `version` let a library left from another build be refused
// with a sentence instead of being called with the wrong layout.
struct WindowLibrary {
  int interface_number = 0;
  const char* version = "";
  // Opens the display. Fails with a sentence when there is none.
  tep_core::Result<std::unique_ptr<WindowHost>> (*create_shell)(WindowOptions options) = nullptr;
  // The StatusNotifierItem tray; its icon image is written as a private PNG into `icon_dir`.
  std::shared_ptr<Tray> (*make_tray)(std::filesystem::path icon_dir) = nullptr;
};

// Raised whenever the table above changes shape.
inline constexpr int kWindowLibraryInterface = 2;
// The file name beside the executable, and the one symbol the executable looks up in it.
inline constexpr char kWindowLibraryFile[] = "libvexa-window.so";
inline constexpr char kWindowLibraryEntry[] = "vexa_window_library";

// Opens the window library at `path` and answers its table; the library stays loaded for
// the rest of the process. Every symbol is bound at once, so a library that does not fit
// this executable fails here with a sentence, not later in the middle of a window.
[[nodiscard]] tep_core::Result<const WindowLibrary*> load_window_library(
    const std::filesystem::path& path);

// The window library beside the running executable.
[[nodiscard]] tep_core::Result<const WindowLibrary*> load_window_library_beside_executable();

}  // namespace vexa_workbench::shell
