#pragma once
// The window shell on GTK3 and WebKitGTK: the application's windows, the custom
// scheme that serves the embedded interface and carries commands, and the event
// and channel delivery to pages. It lives in the window library (window_library.hpp);
// the executable reaches it through WindowHost. No GTK type appears here.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/shell/window_library.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::shell {

class GtkShell final : public WindowHost {
 public:
  using Options = WindowOptions;

  // Opens the display. Fails with a sentence when there is none.
  [[nodiscard]] static tep_core::Result<std::unique_ptr<GtkShell>> create(Options options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // WindowHost
  void set_command_handler(CommandHandler handler) override;
  void set_window_event_hook(std::function<void(WindowEvent&)> hook) override;
  void set_run_event_hook(std::function<void(RunEventKind)> hook) override;
  void set_setup_hook(std::function<tep_core::Status()> hook) override;
  int run() override;

  // Opens a window of the embedded origin (main thread or any thread: marshalled).
  // Fails when the label is taken or not valid, or the URL leaves the origin.
  [[nodiscard]] tep_core::Status create_window(const WindowConfig& config);

  bool restart_requested() const;

  // Shell
  void emit(const std::string& event, const Json& payload) override;
  void emit_handled(const std::string& event, const Json& payload,
                    std::function<void()> handled) override;
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override;
  void channel_send(const std::string& label, const std::string& channel_id,
                    const Json& message) override;
  void show_window(const std::string& label) override;
  void hide_window(const std::string& label) override;
  bool is_fullscreen(const std::string& label) override;
  bool leave_fullscreen(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  void request_exit(int code) override;
  void request_restart() override;
  void run_on_main(std::function<void()> fn) override;
  ResourceTable& resources() override;
  DialogChoice save_file_dialog(const SaveDialogOptions& options) override;
  DialogChoice pick_folder_dialog() override;
  DialogChoice open_file_dialog() override;
  std::vector<tep_core::Result<std::filesystem::path>> open_files_dialog() override;
  std::vector<tep_core::Result<std::filesystem::path>> open_files_dialog(
      const std::vector<FileFilter>& filters) override;
  std::vector<tep_core::Result<std::filesystem::path>> open_folders_dialog() override;

  struct Impl;

 private:
  explicit GtkShell(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexa_workbench::shell
