#pragma once
// The biome commands: the sync pass, one biome request, deleting a biome or only its local
// copy, a project's cloud status, the consent question and its answer, and the removal
// journal. Each is a thin adapter over core/biome that runs the blocking core operation on
// the blocking pool and hands its answer or sentence back unchanged.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

Result<Json> sync_biomes(CommandContext& ctx);
Result<Json> biome_request(CommandContext& ctx);
Result<Json> delete_biome(CommandContext& ctx);
Result<Json> remove_biome_copy(CommandContext& ctx);
Result<Json> biome_cloud_status(CommandContext& ctx);
Result<Json> biome_cloud_consent(CommandContext& ctx);
Result<Json> grant_biome_cloud_consent(CommandContext& ctx);
Result<Json> biome_removals(CommandContext& ctx);
Result<Json> finish_biome_removal(CommandContext& ctx);

inline constexpr std::array kBiomeCommands = {
    CommandEntry{"sync_biomes", CommandKind::Async, &sync_biomes},
    CommandEntry{"biome_request", CommandKind::Async, &biome_request},
    CommandEntry{"delete_biome", CommandKind::Async, &delete_biome},
    CommandEntry{"remove_biome_copy", CommandKind::Async, &remove_biome_copy},
    CommandEntry{"biome_cloud_status", CommandKind::Async, &biome_cloud_status},
    CommandEntry{"biome_cloud_consent", CommandKind::Async, &biome_cloud_consent},
    CommandEntry{"grant_biome_cloud_consent", CommandKind::Async, &grant_biome_cloud_consent},
    CommandEntry{"biome_removals", CommandKind::Async, &biome_removals},
    CommandEntry{"finish_biome_removal", CommandKind::Async, &finish_biome_removal},
};
inline constexpr CommandModule kBiomeModule{kBiomeCommands};

}  // namespace vexa_workbench::commands
