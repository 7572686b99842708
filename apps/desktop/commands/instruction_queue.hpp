#pragma once
// The interface's road into the instruction queue.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

// The commands of instruction_queue.cpp and their entries in the command table.
Result<Json> instruction_queue(CommandContext& ctx);

inline constexpr std::array kInstructionQueueCommands = {
    CommandEntry{"instruction_queue", CommandKind::Async, &instruction_queue},
};
inline constexpr CommandModule kInstructionQueueModule{kInstructionQueueCommands};

}  // namespace vexa_workbench::commands
