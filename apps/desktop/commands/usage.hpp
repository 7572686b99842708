#pragma once
// The activity popover's usage figures: tokens and dollars of the coding agents today and
// this week, and which commands are installed.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

Result<Json> agent_usage(CommandContext& ctx);
Result<Json> detect_commands(CommandContext& ctx);

inline constexpr std::array kUsageCommands = {
    CommandEntry{"agent_usage", CommandKind::Async, &agent_usage},
    CommandEntry{"detect_commands", CommandKind::Async, &detect_commands},
};
inline constexpr CommandModule kUsageModule{kUsageCommands};

}  // namespace vexa_workbench::commands
