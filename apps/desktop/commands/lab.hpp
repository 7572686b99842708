#pragma once
// The cloud lab's commands: question sweeps (route choice, preparation, start, status,
// compute and cancel). Each runs its one request on the blocking pool through the cloud
// command wrapper, so the gate and the signed-in device are checked before anything the
// command checks itself, and a failure reaches the interface as the cloud error object.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

Result<Json> quamor_sweep_prepare(CommandContext& ctx);
Result<Json> quamor_knowledge_route(CommandContext& ctx);
Result<Json> quamor_sweep_start(CommandContext& ctx);
Result<Json> quamor_sweep_status(CommandContext& ctx);
Result<Json> quamor_sweep_compute(CommandContext& ctx);
Result<Json> quamor_sweep_cancel(CommandContext& ctx);

inline constexpr std::array kLabCommands = {
    CommandEntry{"quamor_sweep_prepare", CommandKind::Async, &quamor_sweep_prepare},
    CommandEntry{"quamor_knowledge_route", CommandKind::Async, &quamor_knowledge_route},
    CommandEntry{"quamor_sweep_start", CommandKind::Async, &quamor_sweep_start},
    CommandEntry{"quamor_sweep_status", CommandKind::Async, &quamor_sweep_status},
    CommandEntry{"quamor_sweep_compute", CommandKind::Async, &quamor_sweep_compute},
    CommandEntry{"quamor_sweep_cancel", CommandKind::Async, &quamor_sweep_cancel},
};
inline constexpr CommandModule kLabModule{kLabCommands};

}  // namespace vexa_workbench::commands
