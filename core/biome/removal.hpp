#pragma once
// Removing biomes from this computer: deleting a biome (the cloud lab project too), removing
// only the local copy, removing the copy of a biome the account lost, finishing a removal
// the journal still lists, and the cloud status of a project for the interface.
//
// Every local removal is journalled before anything is deleted, and a project folder is
// deleted with its `.tepwork/project.json` last, so a removal cut short by a kill leaves a
// folder the registry still finds and `finish_biome_removal` can complete. Deletion and copy
// removal wait for the biome sync lock; finishing only tries it.
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/cloud/device.hpp"
#include "core/env/env.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::biomes {

struct BiomeCloud {
  bool linked = false;
  std::optional<std::string> reason;
};
Json to_json(const BiomeCloud& status);

// Deletes the project folder of the base workspace with this id and recorded path; refuses
// anything that is not strictly inside the base workspace.
[[nodiscard]] Status delete_in(const std::filesystem::path& base, const std::string& id,
                               const std::string& path);
[[nodiscard]] Status forget_local(const env::Env& env, const project::ProjectInfo& info,
                                  bool deleted);
[[nodiscard]] Status delete_biome(const env::Env& env, const std::string& id);
[[nodiscard]] Status remove_biome_copy(const env::Env& env, const std::string& id);
[[nodiscard]] Status remove_revoked_copy(const env::Env& env, const std::string& id,
                                         const std::string& workspace, const std::string& base,
                                         const cloud::Device& device);
// False while a sync or another removal holds the sync lock.
[[nodiscard]] Result<bool> finish_biome_removal(const env::Env& env, const std::string& id);
[[nodiscard]] Result<BiomeCloud> biome_cloud_status(const env::Env& env, const std::string& id);

// POST /api/desktop/lab/projects {"localId", "name"}: the new lab project's id, or "deleted"
// when the cloud answers 410.
[[nodiscard]] Result<std::string> create_remote(const std::string& base, const std::string& token,
                                                const std::string& id, const std::string& name);

}  // namespace tep_core::biomes
