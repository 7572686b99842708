#pragma once
// The biome source commands: a project's linked sources, one page of a source, linking or
// unlinking one, and forgetting a stored eLabFTW connection. Each is a thin adapter over
// core/sources that hands its answer or sentence back unchanged.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

Result<Json> biome_sources(CommandContext& ctx);
Result<Json> browse_source(CommandContext& ctx);
Result<Json> change_biome_source(CommandContext& ctx);
Result<Json> forget_elabftw(CommandContext& ctx);

inline constexpr std::array kSourcesCommands = {
    CommandEntry{"biome_sources", CommandKind::Async, &biome_sources},
    CommandEntry{"browse_source", CommandKind::Async, &browse_source},
    CommandEntry{"change_biome_source", CommandKind::Async, &change_biome_source},
    CommandEntry{"forget_elabftw", CommandKind::Async, &forget_elabftw},
};
// Registers the stop of the live brain readings with the ordered shutdown.
void manage_sources_states(app::AppHandle& app);
inline constexpr CommandModule kSourcesModule{kSourcesCommands, &manage_sources_states};

}  // namespace vexa_workbench::commands
