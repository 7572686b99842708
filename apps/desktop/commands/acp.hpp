#pragma once
// The agent protocol host as the application holds it: the one host in AcpState, its
// event sink toward the windows, the entry points other subsystems call, and the
// commands of the host.
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/acp/host.hpp"
#include "core/base/process.hpp"

namespace vexa_workbench::acp {

// The managed state of the host, created on first use; it then stays for the rest of
// the run.
struct AcpState {
  std::mutex mutex;
  std::shared_ptr<tep_core::acp::AcpHost> host;

  // The host when one was created; never creates one.
  std::shared_ptr<tep_core::acp::AcpHost> existing();
  // Ends every agent of an existing host; creates none.
  void shutdown_existing();
};

// Registers AcpState, and ends the agents of an existing host when the application
// shuts down.
void manage_states(app::AppHandle& app);

// The shared host, created on first use; a failed creation leaves the state empty so the
// next call tries again.
[[nodiscard]] tep_core::Result<std::shared_ptr<tep_core::acp::AcpHost>> host(app::AppHandle& app);

// Stops an agent whatever window owns it (used when an account is disconnected).
[[nodiscard]] tep_core::Status stop_agent(app::AppHandle& app, const std::string& agent_id);
// Cancels the delegated tasks of a conversation (used by the queue command).
[[nodiscard]] tep_core::Result<tep_core::Json> cancel_tasks(app::AppHandle& app,
                                                            const std::string& session_id);
// The ids of the running agents; empty without a host.
std::vector<std::string> running(app::AppHandle& app);

// The process of a configured agent command: the program looked up along `path_value`,
// the application's environment with that PATH, and the Claude Code adapter pointed at
// the "claude" executable when one is found.
tep_core::process::Command configured_agent_command(const std::string& command,
                                                    const std::vector<std::string>& args,
                                                    const std::filesystem::path& folder,
                                                    const std::string& path_value);

}  // namespace vexa_workbench::acp

namespace vexa_workbench::commands {

// The commands of acp.cpp and their entries in the command table.
Result<Json> acp_forget_turn(CommandContext& ctx);
Result<Json> acp_running(CommandContext& ctx);
Result<Json> acp_send(CommandContext& ctx);
Result<Json> acp_start(CommandContext& ctx);
Result<Json> acp_stop(CommandContext& ctx);
Result<Json> acp_turns(CommandContext& ctx);

inline constexpr std::array kAcpCommands = {
    CommandEntry{"acp_forget_turn", CommandKind::Async, &acp_forget_turn},
    CommandEntry{"acp_running", CommandKind::Sync, &acp_running},
    CommandEntry{"acp_send", CommandKind::Async, &acp_send},
    CommandEntry{"acp_start", CommandKind::Async, &acp_start},
    CommandEntry{"acp_stop", CommandKind::Async, &acp_stop},
    CommandEntry{"acp_turns", CommandKind::Async, &acp_turns},
};
inline constexpr CommandModule kAcpModule{kAcpCommands, &acp::manage_states};

}  // namespace vexa_workbench::commands
