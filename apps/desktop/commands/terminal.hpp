#pragma once
// The terminals as the application holds them: TerminalState with its one table of open
// terminals, the operations other subsystems call (pids for the resource view and the
// library export's readiness check), and the terminal commands.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/compute/terminal.hpp"

namespace vexa_workbench::terminal {

// The managed state: the terminals, whose events go to every window.
struct TerminalState {
  std::shared_ptr<tep_core::compute::Terminals> terminals;
};

// Registers TerminalState and closes every terminal in the shutdown's "close terminals"
// step.
void manage_states(app::AppHandle& app);

// Every open terminal's shell process id; empty before the state is registered.
std::map<std::string, std::uint32_t> pids(app::AppHandle& app);

}  // namespace vexa_workbench::terminal

namespace vexa_workbench::commands {

// The commands of terminal.cpp and their entries in the command table.
Result<Json> terminal_close(CommandContext& ctx);
Result<Json> terminal_env_prune(CommandContext& ctx);
Result<Json> terminal_event_names(CommandContext& ctx);
Result<Json> terminal_open(CommandContext& ctx);
Result<Json> terminal_probe(CommandContext& ctx);
Result<Json> terminal_resize(CommandContext& ctx);
Result<Json> terminal_write(CommandContext& ctx);

inline constexpr std::array kTerminalCommands = {
    CommandEntry{"terminal_close", CommandKind::Sync, &terminal_close},
    CommandEntry{"terminal_env_prune", CommandKind::Sync, &terminal_env_prune},
    CommandEntry{"terminal_event_names", CommandKind::Sync, &terminal_event_names},
    CommandEntry{"terminal_open", CommandKind::Async, &terminal_open},
    CommandEntry{"terminal_probe", CommandKind::Async, &terminal_probe},
    CommandEntry{"terminal_resize", CommandKind::Sync, &terminal_resize},
    CommandEntry{"terminal_write", CommandKind::Sync, &terminal_write},
};
inline constexpr CommandModule kTerminalModule{kTerminalCommands, &terminal::manage_states};

}  // namespace vexa_workbench::commands
