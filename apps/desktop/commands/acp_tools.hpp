#pragma once
// The tools host as the application holds it: the one host in AcpToolsState (started on
// first use, stopped at exit), its result sink toward the windows, and the commands that
// record and remove a prompt's grants.
//
// prepare_acp_tools grants the file tools over whatever existing folder it is given. That
// is acceptable only because the local interface is the caller: no remote road (the
// gateway or anything that serves other machines or pages) may ever reach it.
#include <array>
#include <memory>
#include <mutex>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/agent_tools/host.hpp"

namespace vexa_workbench::acp_tools {

struct AcpToolsState {
  std::mutex mutex;
  std::shared_ptr<tep_core::acp_tools::ToolsHost> host;
};

// Registers AcpToolsState and stops the host at exit.
void manage_states(app::AppHandle& app);

// The running host, started when none runs.
[[nodiscard]] tep_core::Result<std::shared_ptr<tep_core::acp_tools::ToolsHost>> host(
    app::AppHandle& app);
// The running host, or none; never starts one. The agent protocol host binds delegated
// prompts through it.
std::shared_ptr<tep_core::acp_tools::ToolsHost> existing(app::AppHandle& app);
// Takes the host out of the state and shuts it down. Runs from the ordered shutdown.
void shutdown(app::AppHandle& app);

}  // namespace vexa_workbench::acp_tools

namespace vexa_workbench::commands {

Result<Json> prepare_acp_tools(CommandContext& ctx);
Result<Json> revoke_acp_tools(CommandContext& ctx);

inline constexpr std::array kAcpToolsCommands = {
    CommandEntry{"prepare_acp_tools", CommandKind::Async, &prepare_acp_tools},
    CommandEntry{"revoke_acp_tools", CommandKind::Sync, &revoke_acp_tools},
};
inline constexpr CommandModule kAcpToolsModule{kAcpToolsCommands, &acp_tools::manage_states};

}  // namespace vexa_workbench::commands
