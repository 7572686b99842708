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
  // Placed in the middle of the screen it opens on, rather than where the window
  // manager (or, without one, the X server) would put it.
  bool center = false;
  // Kept as data; the Linux shell has no overlay title bar or traffic lights.
  std::optional<std::pair<double, double>> traffic_light_position;
  bool transparent = false;
  bool hidden_title = false;
};

// Events of one window, handed to the window-event hook on the main thread.
// FullscreenLeft: the window manager reports that the window is no longer in full screen.
enum class WindowEventKind {
  CloseRequested,
  Destroyed,
  Resized,
  Focused,
  Unfocused,
  ThemeChanged,
  FullscreenLeft
};
struct WindowEvent {
  std::string label;
  WindowEventKind kind;
  // For CloseRequested: set to true to keep the window open.
  bool* prevent_close = nullptr;
};

enum class RunEventKind { Ready, Reopen, ExitRequested, Exit };

// One file-type filter of a dialog: a name shown to the person and the extensions it
// admits, without the dot ("png").
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// The native save dialog. No title and no starting folder are set; the person may pick
// any folder.
struct SaveDialogOptions {
  std::string initial_name;         // proposed file name; empty proposes nothing
  std::vector<FileFilter> filters;  // none: every file type
};

// What a folder picker or save dialog answers: the chosen local path, nothing when the
// person cancelled, or the sentence that explains why the chosen entry is no local path
// (or why no dialog could be shown).
using DialogChoice = tep_core::Result<std::optional<std::filesystem::path>>;

// What commands and hooks see of the shell. Every member is safe to call from any
// thread: GTK work is marshalled to the main thread.
class Shell {
 public:
  virtual ~Shell() = default;
  // Emits an event to every window (label empty) or to the window with that label.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Emits to every window and runs `handled` once each page has handled the event (a
  // listener that answers with a promise is waited for), so a producer can pace itself
  // by the slowest page. A shell that cannot tell runs it once the event was handed on.
  virtual void emit_handled(const std::string& event, const Json& payload,
                            std::function<void()> handled) {
    emit(event, payload);
    run_on_main(std::move(handled));
  }
  virtual void emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  // A message on a channel that a page passed as an argument (progress of long work).
  virtual void channel_send(const std::string& label, const std::string& channel_id,
                            const Json& message) = 0;
  virtual void show_window(const std::string& label) = 0;  // show, unminimise, focus
  virtual void hide_window(const std::string& label) = 0;
  // Whether the window is in full screen, as the window manager last reported it, and the
  // request to leave it (answered later by a FullscreenLeft event). A shell without full
  // screen says no and cannot deliver the request.
  virtual bool is_fullscreen(const std::string& label) { return false; }
  [[nodiscard]] virtual bool leave_fullscreen(const std::string& label) { return false; }
  virtual std::vector<std::string> window_labels() = 0;
  // Asks the application to leave; runs the exit-requested and exit hooks.
  virtual void request_exit(int code) = 0;
  // Leaves and starts the executable again once the shutdown has run.
  virtual void request_restart() = 0;
  // Runs a function on the main thread (the GTK loop) without waiting.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Objects handed to a window by number; they go when the window goes.
  virtual ResourceTable& resources() = 0;

  // Native file dialogs. Each shows its dialog on the main thread and blocks the calling
  // thread until the person answers, so it is called from a worker of an asynchronous
  // command or from the blocking pool, never from the main thread (refused with a
  // sentence there) or a synchronous command. A shell without dialogs refuses.
  virtual DialogChoice save_file_dialog(const SaveDialogOptions& options) {
    return tep_core::fail("File dialogs are not available in this window.");
  }
  virtual DialogChoice pick_folder_dialog() {
    return tep_core::fail("File dialogs are not available in this window.");
  }
  // Exactly one file may be chosen.
  virtual DialogChoice open_file_dialog() {
    return tep_core::fail("File dialogs are not available in this window.");
  }
  // Several files may be chosen. Empty when cancelled; otherwise one entry per chosen
  // item in the dialog's order, each the local path or the sentence why it is none.
  virtual std::vector<tep_core::Result<std::filesystem::path>> open_files_dialog() { return {}; }
  // The same panel offering only the files of `filters` (each extension taken as it is
  // written). A shell that cannot filter shows every file.
  virtual std::vector<tep_core::Result<std::filesystem::path>> open_files_dialog(
      const std::vector<FileFilter>& filters) {
    return open_files_dialog();
  }
  // The same panel offering folders only.
  virtual std::vector<tep_core::Result<std::filesystem::path>> open_folders_dialog() { return {}; }
};

}  // namespace vexa_workbench::shell
