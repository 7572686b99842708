#pragma once
// The subscription accounts of the outside agents as the application runs them: the
// official agents' commands inside a private profile, the time-limited runner, the
// process-tree kill, the identity check, the sign-in flow, the adapter installation with
// npm, and the commands of the accounts view. The records and folders themselves are
// core/agent_accounts.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/agent_accounts/agent_accounts.hpp"
#include "core/base/process.hpp"

namespace vexa_workbench::agent_accounts {

using tep_core::agent_accounts::AgentKind;
using tep_core::agent_accounts::Identity;
namespace process = tep_core::process;

// One open sign-in: the official sign-in process and the profile it signs in to.
struct Login {
  process::Child child;
  std::string account_id;
  AgentKind kind;
  bool cancelled = false;
};

// The open sign-ins and running adapter installations, so that a cancel and the
// application's exit can end them. After `shutting_down` is set no new one starts.
struct AccountsState {
  std::mutex logins_mutex;
  std::map<std::string, Login> logins;
  std::mutex installs_mutex;
  // One entry per kind being installed; npm's process id once it runs, and cleared again
  // as soon as npm has ended (before it is reaped), so that no later kill reaches a
  // recycled process id.
  std::map<AgentKind, std::optional<std::uint32_t>> installs;
  std::atomic<bool> shutting_down{false};
  // The sign-in threads (output readers and waiters) still running. They are never joined;
  // tests wait for the count to reach zero before the application handle goes.
  std::atomic<int> sign_in_threads{0};
};

// Registers AccountsState and the exit step that ends sign-ins and installations.
void manage_states(app::AppHandle& app);
// Ends every open sign-in (a new account's profile stays as a placeholder) and kills
// every running installation. A second call finds nothing left.
void shutdown(app::AppHandle& app);

// The application's data folder.
std::filesystem::path data_dir(app::AppHandle& app);
// data/agent-adapters/<kind>/<pinned version>; the folder need not exist.
std::filesystem::path adapter_dir(const std::filesystem::path& data, AgentKind kind);

// Stops and kills the process tree that starts at `pid`: its group and every descendant
// reached from it. Nothing for pid 0, 1 or this process.
void kill_group(std::uint32_t pid);
// kill_group of the child, then the child itself, then reaps it. A child that was already
// reaped is left alone: its pid may belong to another process by now.
void kill_child(process::Child& child);

// The program along the enriched PATH, or "Install {name} first, then retry.".
[[nodiscard]] tep_core::Result<std::filesystem::path> executable(const std::string& name);
// The official agent's program: `claude` on the PATH; for Codex the native program the
// adapter installation placed in its folder, else `codex` on the PATH.
[[nodiscard]] tep_core::Result<std::filesystem::path> official_executable(app::AppHandle& app,
                                                                          AgentKind kind);
// Points the agent at the profile and removes the vendor credential variables.
void profile_env(process::Command& command, AgentKind kind, const std::filesystem::path& home);
// The official agent's command in a profile (not started, no arguments yet).
[[nodiscard]] tep_core::Result<process::Command> agent_command(app::AppHandle& app, AgentKind kind,
                                                               const std::filesystem::path& home);

// Runs the command with a time limit and answers its standard output. With an
// installation kind, npm's pid is registered in AccountsState::installs while it runs.
// Output beyond the first 512 KiB is read and discarded, so a talkative child never
// blocks on a full pipe.
[[nodiscard]] tep_core::Result<std::string> output_within(process::Command command,
                                                          std::chrono::milliseconds limit,
                                                          std::optional<AgentKind> install_kind,
                                                          app::AppHandle& app);

// The identity the official agent reports in a profile: none when no subscription
// account is signed in there.
[[nodiscard]] tep_core::Result<std::optional<Identity>> identity(app::AppHandle& app,
                                                                 AgentKind kind,
                                                                 const std::filesystem::path& home);

// The sign-in link of one output line of an official sign-in command.
std::optional<std::string> login_url(std::string_view line);
// Opens a sign-in and answers its login id; the outcome arrives as "agent-login:done".
[[nodiscard]] tep_core::Result<std::string> start_login(app::AppHandle& app,
                                                        const std::string& kind,
                                                        std::optional<std::string> account_id);
// Cancels an open sign-in; an unknown login id is no error.
[[nodiscard]] tep_core::Status cancel_login(app::AppHandle& app, const std::string& login_id);
// The official sign-out in a profile.
[[nodiscard]] tep_core::Status logout(app::AppHandle& app, AgentKind kind,
                                      const std::filesystem::path& home);
// Saves a placeholder for a pending profile so that it stays listed.
void remember_pending(const std::filesystem::path& data, AgentKind kind,
                      const std::string& account_id);

// The installed adapter's entry script, when the pinned version is installed intact.
[[nodiscard]] tep_core::Result<std::filesystem::path> adapter_script(
    const std::filesystem::path& data, AgentKind kind);

// Writes the patched copies of the installed adapter beside its entry script (only those
// whose text changed) and answers the path of the entry copy.
[[nodiscard]] tep_core::Result<std::filesystem::path> ensure_adapter_copies(
    const std::filesystem::path& data, AgentKind kind);
// The adapter command of an account agent, checked against the saved account: the
// profile must still report the same account. Not started; its own process group.
[[nodiscard]] tep_core::Result<process::Command> account_command(
    app::AppHandle& app, AgentKind kind, const std::string& account_id,
    const std::filesystem::path& working_folder);
// The same without the identity check (the check is the caller's).
[[nodiscard]] tep_core::Result<process::Command> adapter_command(
    app::AppHandle& app, AgentKind kind, const std::filesystem::path& home,
    const std::filesystem::path& working_folder);

// Installs the pinned adapter with npm into its folder, from the shipped lock file.
[[nodiscard]] tep_core::Status install_adapter(app::AppHandle& app, AgentKind kind);

// Compares the installed packages with the shipped lock file of the kind: every package
// the lock names and npm installed must carry the lock's integrity, and the pinned
// package must be among them. Nothing to compare when no lock is shipped for the kind.
[[nodiscard]] tep_core::Status verify_installed_lock(const std::filesystem::path& shipped_lock,
                                                     const std::filesystem::path& folder,
                                                     AgentKind kind);

}  // namespace vexa_workbench::agent_accounts

namespace vexa_workbench::commands {

Result<Json> agent_accounts_view(CommandContext& ctx);
Result<Json> agent_account_login(CommandContext& ctx);
Result<Json> agent_account_login_cancel(CommandContext& ctx);
Result<Json> agent_account_disconnect(CommandContext& ctx);
Result<Json> agent_adapter_install(CommandContext& ctx);
Result<Json> agent_account_catalog_cwd(CommandContext& ctx);

inline constexpr std::array kAgentAccountsCommands = {
    CommandEntry{"agent_account_catalog_cwd", CommandKind::Sync, &agent_account_catalog_cwd},
    CommandEntry{"agent_account_disconnect", CommandKind::Async, &agent_account_disconnect},
    CommandEntry{"agent_account_login", CommandKind::Async, &agent_account_login},
    CommandEntry{"agent_account_login_cancel", CommandKind::Async, &agent_account_login_cancel},
    CommandEntry{"agent_accounts", CommandKind::Async, &agent_accounts_view},
    CommandEntry{"agent_adapter_install", CommandKind::Async, &agent_adapter_install},
};
inline constexpr CommandModule kAgentAccountsModule{kAgentAccountsCommands,
                                                    &agent_accounts::manage_states};

}  // namespace vexa_workbench::commands
