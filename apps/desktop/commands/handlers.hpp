#pragma once
// Declarations of the command implementations, one section per command-layer module.
#include "apps/desktop/commands/command.hpp"

namespace vexa_workbench::commands {

// runtime.cpp
Result<Json> log_debug(CommandContext& ctx);

}  // namespace vexa_workbench::commands
