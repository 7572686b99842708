#pragma once
// The commands of the engine configuration.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

// The commands of engine_config.cpp and their entries in the command table.
Result<Json> configure_opencode(CommandContext& ctx);
Result<Json> get_agent_models(CommandContext& ctx);
Result<Json> get_agent_variants(CommandContext& ctx);
Result<Json> get_approval_mode(CommandContext& ctx);
Result<Json> get_memory_enabled(CommandContext& ctx);
Result<Json> import_opencode_login(CommandContext& ctx);
Result<Json> patch_opencode_config(CommandContext& ctx);
Result<Json> read_opencode_config(CommandContext& ctx);
Result<Json> remove_config_entry(CommandContext& ctx);
Result<Json> set_agent_model(CommandContext& ctx);
Result<Json> set_agent_variant(CommandContext& ctx);
Result<Json> set_approval_mode(CommandContext& ctx);
Result<Json> set_memory_enabled(CommandContext& ctx);

inline constexpr std::array kEngineConfigCommands = {
    CommandEntry{"configure_opencode", CommandKind::Async, &configure_opencode},
    CommandEntry{"get_agent_models", CommandKind::Sync, &get_agent_models},
    CommandEntry{"get_agent_variants", CommandKind::Sync, &get_agent_variants},
    CommandEntry{"get_approval_mode", CommandKind::Sync, &get_approval_mode},
    CommandEntry{"get_memory_enabled", CommandKind::Sync, &get_memory_enabled},
    CommandEntry{"import_opencode_login", CommandKind::Async, &import_opencode_login},
    CommandEntry{"patch_opencode_config", CommandKind::Async, &patch_opencode_config},
    CommandEntry{"read_opencode_config", CommandKind::Async, &read_opencode_config},
    CommandEntry{"remove_config_entry", CommandKind::Async, &remove_config_entry},
    CommandEntry{"set_agent_model", CommandKind::Async, &set_agent_model},
    CommandEntry{"set_agent_variant", CommandKind::Async, &set_agent_variant},
    CommandEntry{"set_approval_mode", CommandKind::Async, &set_approval_mode},
    CommandEntry{"set_memory_enabled", CommandKind::Async, &set_memory_enabled},
};
inline constexpr CommandModule kEngineConfigModule{kEngineConfigCommands};

}  // namespace vexa_workbench::commands
