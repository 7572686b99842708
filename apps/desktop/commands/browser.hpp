#pragma once
// The browser settings of the interface: finding an installed Chrome-family browser and
// the user's own browser, the paths of agent-browser and of the proxy executable,
// installing the browser agent-browser drives, its profiles, and closing every
// agent-browser session of the application's namespace (on demand and at exit).
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"

namespace vexa_workbench::browser {

// An installed Chrome-family browser.
struct ChromeInfo {
  std::string path;
  std::string kind;  // "chrome", "edge", "brave" or "chromium"
};

// The user's own browser application and its command-line launcher.
struct UserBrowser {
  std::string app_path;
  std::optional<std::string> command;
};

// One profile as agent-browser reports it.
struct BrowserProfile {
  std::string directory;
  std::string name;
};

// The first installed Chrome-family browser. The candidates are looked for under `root`
// (the file system's root unless a test names another), and HOME comes from the
// environment.
std::optional<ChromeInfo> detect_chrome(const std::filesystem::path& root = {});
std::optional<UserBrowser> detect_user_browser(const std::filesystem::path& root = {});
tep_core::Json chrome_json(const std::optional<ChromeInfo>& info);
tep_core::Json user_browser_json(const std::optional<UserBrowser>& browser);

// What `agent-browser profiles --json` printed, read leniently: anything unreadable, or a
// `success` that is not true, is the empty list.
std::vector<BrowserProfile> read_profiles(const std::string& stdout_text);

// How long the installer may stay silent before it is killed.
inline constexpr std::chrono::seconds kInstallStallLimit{600};

// The browser module's state: where agent-browser is (beside the executable unless a test
// names a stand-in), the installer's silence limit (only tests shorten it), and whether
// the exit hook has already started its close.
struct BrowserState {
  std::optional<std::filesystem::path> program;
  std::chrono::milliseconds install_stall_limit = kInstallStallLimit;
  std::atomic<bool> exit_close_started{false};
};

// Registers BrowserState and the shutdown's "close agent browsers" step.
void manage_states(app::AppHandle& app);

// agent-browser beside the executable, or the error sentence of `agent_browser_bin`.
tep_core::Result<std::string> agent_browser_bin(app::AppHandle& app);
// The running executable, which serves the browser tool proxy.
tep_core::Result<std::string> browser_mcp_bin();

// Runs `agent-browser install` with the extra environment, handing every non-empty line of
// its output (carriage returns and line feeds both end a line) to `on_line`, and kills it
// after `stall_limit` without output.
tep_core::Status run_install(const std::filesystem::path& program,
                             const std::vector<std::pair<std::string, std::string>>& extra_env,
                             std::chrono::milliseconds stall_limit,
                             const std::function<void(const std::string&)>& on_line);

// The first step of the ordered stop: starts `agent-browser --namespace tepwork-desktop
// close --all` detached in a session of its own and returns at once; never fails.
void close_agent_browser_on_exit(app::AppHandle& app);

}  // namespace vexa_workbench::browser

namespace vexa_workbench::commands {

Result<Json> detect_chrome(CommandContext& ctx);
Result<Json> detect_user_browser(CommandContext& ctx);
Result<Json> agent_browser_bin(CommandContext& ctx);
Result<Json> browser_mcp_bin(CommandContext& ctx);
Result<Json> setup_browser_chrome(CommandContext& ctx);
Result<Json> agent_browser_profiles(CommandContext& ctx);
Result<Json> close_agent_browser(CommandContext& ctx);

inline constexpr std::array kBrowserCommands = {
    CommandEntry{"agent_browser_bin", CommandKind::Sync, &agent_browser_bin},
    CommandEntry{"agent_browser_profiles", CommandKind::Async, &agent_browser_profiles},
    CommandEntry{"browser_mcp_bin", CommandKind::Sync, &browser_mcp_bin},
    CommandEntry{"close_agent_browser", CommandKind::Async, &close_agent_browser},
    CommandEntry{"detect_chrome", CommandKind::Sync, &detect_chrome},
    CommandEntry{"detect_user_browser", CommandKind::Sync, &detect_user_browser},
    CommandEntry{"setup_browser_chrome", CommandKind::Async, &setup_browser_chrome},
};
inline constexpr CommandModule kBrowserModule{kBrowserCommands, &browser::manage_states};

}  // namespace vexa_workbench::commands
