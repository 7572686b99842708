#pragma once
// The command that installs the shipped example projects.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

// The commands of examples.cpp and their entries in the command table.
Result<Json> install_example(CommandContext& ctx);

inline constexpr std::array kExamplesCommands = {
    CommandEntry{"install_example", CommandKind::Async, &install_example},
};
inline constexpr CommandModule kExamplesModule{kExamplesCommands};

}  // namespace vexa_workbench::commands
