#pragma once
// The small services of the application shell and their commands: background mode and
// its tray icon with the close-to-hide of the main window, keep-awake, the port and
// resource monitor, the tep command wrapper, tool detection, the large-file probe, the
// connector logo download, updates and the computer-use permission bridge.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "apps/desktop/shell/tray.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/env/env.hpp"
#include "core/platform/keep_awake.hpp"
#include "core/platform/launcher.hpp"

namespace vexa_workbench::desktop {

// ---- background mode and tray --------------------------------------------------------

inline constexpr char kTrayId[] = "quamor-background";
inline constexpr char kTrayOpenId[] = "quamor-background-open";
inline constexpr char kTrayQuitId[] = "quamor-background-quit";
inline constexpr char kBackgroundFile[] = "background.json";

// The setting, or the sentence that says why it could not be read or used. Background
// mode is on exactly when the value is true.
using BackgroundValue = std::variant<bool, std::string>;

struct BackgroundState {
  std::mutex mutex;
  BackgroundValue value = false;
  std::shared_ptr<shell::Tray> tray;
  shell::TrayImage icon;
  std::filesystem::path data_dir;
  // Main thread only: the window whose hide waits for the end of full screen.
  std::optional<std::string> pending_close;

  BackgroundValue current() {
    std::lock_guard lock(mutex);
    return value;
  }
  bool on() {
    auto v = current();
    return std::holds_alternative<bool>(v) && std::get<bool>(v);
  }
};

// Setup step (main thread): reads background.json from `data_dir`, makes the tray icon
// when the mode is on, and registers BackgroundState. Never fails; a problem becomes the
// state's sentence.
void initialize(app::AppHandle& app, const std::filesystem::path& data_dir,
                std::shared_ptr<shell::Tray> tray, shell::TrayImage icon);
tep_core::Status ensure_tray(BackgroundState& state);
// The tray's menu handler: "Open Quamor" shows the main window, "Quit Quamor" exits.
void on_menu_event(app::AppHandle& app, const std::string& entry_id);
// Brings the main window back (any thread) and drops a hide waiting for full screen.
void show_main(app::AppHandle& app);
tep_core::Result<bool> background_set(app::AppHandle& app, bool enabled);

// The main window's close in background mode (main thread): a hide, after leaving full
// screen first when the window is in it.
void hide_main_window(app::AppHandle& app, const std::string& label);
void cancel_pending_background_close(app::AppHandle& app);
// The window-event hook's part for these services.
void on_window_event(app::AppHandle& app, shell::WindowEvent& event);

// ---- keep-awake --------------------------------------------------------------------

struct AwakeState {
  std::shared_ptr<tep_core::platform::KeepAwake> keeper =
      std::make_shared<tep_core::platform::KeepAwake>();
};

// ---- tool detection and the large-file probe -------------------------------------------

struct ToolStatus {
  std::string name;
  bool found = false;
  std::optional<std::string> version{};
  bool managed = false;
};

// The first line of a version output (standard output, else standard error), trimmed;
// nothing when it is empty.
std::optional<std::string> version_line(const std::string& out, const std::string& err);
// Runs `program`, looked up along `path_value`, with "--version" and PATH set to it; at
// most 10 seconds, then its group is killed and the tool reads as not found.
ToolStatus probe(const std::string& label, const std::string& program,
                 const std::string& path_value);
ToolStatus or_managed(ToolStatus status, const std::optional<std::filesystem::path>& managed);

struct ToolPlaces {
  std::string path_value;  // the enriched PATH
  std::optional<std::filesystem::path> managed_python{};
  std::optional<std::filesystem::path> managed_uv{};
  std::optional<std::filesystem::path> managed_jupyter{};
};
std::vector<ToolStatus> detect_tools(const ToolPlaces& places);

// The default interpreter choice while the kernels are not in the build.
tep_core::Result<std::string> default_python_bin(app::AppHandle& app);
std::map<std::string, std::uint32_t> default_kernel_pids(app::AppHandle& app);
std::optional<std::filesystem::path> default_env_python(app::AppHandle& app);
tep_core::Result<std::filesystem::path> default_env_bin(app::AppHandle& app,
                                                        const std::string& name);

// ---- connector logo ------------------------------------------------------------------

namespace connector_logo {

inline constexpr std::size_t kMaxBytes = 524'288;

struct LogoAddress {
  std::string url;   // the address sent, host lower-cased
  std::string host;  // without a trailing dot
  std::uint16_t port = 443;
};
struct ResolvedAddress {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};
  std::string text() const;
};

tep_core::Result<LogoAddress> logo_url(std::string_view text);
tep_core::Status public_addresses(const std::vector<ResolvedAddress>& addresses);
tep_core::Result<std::string> image_content_type(std::string_view header);

struct Image {
  std::string content_type;
  std::string bytes;
};

// What a test may replace: the name resolution, the public-address decision and the
// trusted certificates.
struct Options {
  std::function<tep_core::Result<std::vector<ResolvedAddress>>(const std::string& host,
                                                               std::uint16_t port)>
      resolve;
  std::function<tep_core::Status(const std::vector<ResolvedAddress>&)> check_public =
      &public_addresses;
  std::optional<std::string> ca_file;
  std::chrono::milliseconds limit{5000};
};

// The whole download. `spawn_blocking` runs the blocking steps (name resolution, the
// transfer) so that the caller can stop waiting at the deadline.
tep_core::Result<Image> download(const std::string& url, const Options& options,
                                 const std::function<void(std::function<void()>)>& spawn_blocking);

}  // namespace connector_logo

// ---- computer-use permission bridge ---------------------------------------------------

namespace computer_use {

// The helper program inside the resources' "computer-use" folder.
inline constexpr char kHelperName[] = "tep-computer-use-macos";
inline constexpr std::chrono::seconds kReportLimit{10};
inline constexpr std::chrono::milliseconds kPollInterval{100};

std::optional<std::filesystem::path> helper_app(const tep_core::env::Env& env);
// Whether this process may capture the screen: yes in an X11 session, where any client
// may read the screen; no elsewhere (Wayland asks through a portal each time).
bool screen_capture_preflight();
// The helper's Accessibility word from its report text, or the reader's sentence.
tep_core::Result<std::optional<std::string>> read_report(std::string_view text);
// Launches the helper in report mode and waits for its report: the status object.
tep_core::Result<tep_core::Json> status(const std::optional<std::filesystem::path>& helper,
                                        std::chrono::milliseconds limit = kReportLimit);

}  // namespace computer_use

// ---- updates ---------------------------------------------------------------------------

// One operation of the cloud operation gate: its cancel flag (raised when cloud use is
// turned off or changes in any process), its check, and the commit that runs local
// changes under the gate's lock.
class CloudOperation {
 public:
  virtual ~CloudOperation() = default;
  virtual bool cancelled() = 0;
  [[nodiscard]] virtual tep_core::Status check() = 0;
  [[nodiscard]] virtual tep_core::Status commit(const std::function<tep_core::Status()>& work) = 0;
};

inline constexpr char kCloudDisabled[] = "Quamor Cloud is disabled.";

// An operation of the cloud gate of the application's data folder (`cloud::Operation`):
// refused with kCloudDisabled while the cloud switch is off.
tep_core::Result<std::shared_ptr<CloudOperation>> default_begin_cloud_operation(
    app::AppHandle& app);

struct UpdateSettings {
  std::string endpoint = "https://updates.quamor.invalid/latest.json";
  std::string public_key;         // base64 of a minisign public-key file
  std::filesystem::path app_dir;  // replaced by an install; empty: the executable's folder
  std::optional<std::string> ca_file;
};

// ---- links to subsystems built elsewhere ---------------------------------------------

// What these services need of subsystems that live above or beside them. Each default is
// the real subsystem; tests put stand-ins in their place.
struct DesktopLinks {
  // Notebook kernels: kernel id to process id (kernels::pids).
  std::function<std::map<std::string, std::uint32_t>(app::AppHandle&)> kernel_pids =
      &default_kernel_pids;
  // The interpreter the kernels use (compute::python_bin: the setting, the JupyterLab
  // environment, then the system candidates).
  std::function<tep_core::Result<std::string>(app::AppHandle&)> python_bin = &default_python_bin;
  // The JupyterLab environment's Python when it exists (compute::env_python).
  std::function<std::optional<std::filesystem::path>(app::AppHandle&)> env_python =
      &default_env_python;
  // The cloud operation gate: while the cloud switch is off nothing is sent.
  std::function<tep_core::Result<std::shared_ptr<CloudOperation>>(app::AppHandle&)>
      begin_cloud_operation = &default_begin_cloud_operation;
  UpdateSettings updates;
  // Opens the system settings for screen capture.
  std::shared_ptr<tep_core::platform::Launcher> launcher = tep_core::platform::system_launcher();
  // A program of the JupyterLab environment's bin folder (compute::env_bin).
  std::function<tep_core::Result<std::filesystem::path>(app::AppHandle&, const std::string&)>
      env_bin = &default_env_bin;
};

struct DesktopLinksState {
  DesktopLinks links;
};
DesktopLinks links_of(app::AppHandle& app);

// Registers AwakeState (released in the shutdown's last step) and the links.
void manage_states(app::AppHandle& app);

}  // namespace vexa_workbench::desktop

namespace vexa_workbench::commands {

Result<Json> awake_active(CommandContext& ctx);
Result<Json> awake_hold(CommandContext& ctx);
Result<Json> background_get(CommandContext& ctx);
Result<Json> background_set(CommandContext& ctx);
Result<Json> cli_shim_status(CommandContext& ctx);
Result<Json> computer_use_status(CommandContext& ctx);
Result<Json> detect_tools(CommandContext& ctx);
Result<Json> download_connector_logo(CommandContext& ctx);
Result<Json> probe_large_file(CommandContext& ctx);
Result<Json> quamor_update_check(CommandContext& ctx);
Result<Json> quamor_update_install(CommandContext& ctx);
Result<Json> install_cli_shim(CommandContext& ctx);
Result<Json> listening_ports(CommandContext& ctx);
Result<Json> open_computer_use_permissions(CommandContext& ctx);
Result<Json> system_resources(CommandContext& ctx);

inline constexpr std::array kDesktopCommands = {
    CommandEntry{"awake_active", CommandKind::Sync, &awake_active},
    CommandEntry{"awake_hold", CommandKind::Async, &awake_hold},
    CommandEntry{"background_get", CommandKind::Sync, &background_get},
    CommandEntry{"background_set", CommandKind::Sync, &background_set},
    CommandEntry{"cli_shim_status", CommandKind::Sync, &cli_shim_status},
    CommandEntry{"computer_use_status", CommandKind::Async, &computer_use_status},
    CommandEntry{"detect_tools", CommandKind::Async, &detect_tools},
    CommandEntry{"download_connector_logo", CommandKind::Async, &download_connector_logo},
    CommandEntry{"install_cli_shim", CommandKind::Sync, &install_cli_shim},
    CommandEntry{"listening_ports", CommandKind::Async, &listening_ports},
    CommandEntry{"open_computer_use_permissions", CommandKind::Sync,
                 &open_computer_use_permissions},
    CommandEntry{"probe_large_file", CommandKind::Async, &probe_large_file},
    CommandEntry{"quamor_update_check", CommandKind::Async, &quamor_update_check},
    CommandEntry{"quamor_update_install", CommandKind::Async, &quamor_update_install},
    CommandEntry{"system_resources", CommandKind::Async, &system_resources},
};
inline constexpr CommandModule kDesktopModule{kDesktopCommands, &desktop::manage_states};

}  // namespace vexa_workbench::commands
