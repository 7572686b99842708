#pragma once
// The removal journal `{data}/biome-removals.json`: every local removal of a biome is
// written here before any file is deleted, so a removal cut short can be shown and finished
// later, and a project whose removal began is never linked again while its entry stands.
//
// Writers hold the biome sync lock; readers take no lock and see the old or the new
// journal, since every write replaces it whole.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::biomes {

struct BiomeRemoval {
  std::string id;
  std::string name;
  std::string path;
  std::vector<std::string> moved_from;
  std::uint64_t at = 0;  // milliseconds since the epoch
  bool deleted = false;

  bool operator==(const BiomeRemoval&) const = default;
};

// The time source of the journal and of the take-off's wait; tests hand in their own.
using Clock = std::function<std::uint64_t()>;
Clock system_clock();

Json to_json(const BiomeRemoval& removal);
std::string removals_text(const std::vector<BiomeRemoval>& list);
[[nodiscard]] Result<std::vector<BiomeRemoval>> parse_removals(std::string_view text);

// A missing file is an empty journal.
[[nodiscard]] Result<std::vector<BiomeRemoval>> biome_removals(const env::Env& env);
[[nodiscard]] Status save_removals(const std::filesystem::path& data_folder,
                                   const std::vector<BiomeRemoval>& list);
// Drops the id's earlier entry and appends a new one stamped `clock()`.
[[nodiscard]] Status record_removal(const env::Env& env, const project::ProjectInfo& info,
                                    bool deleted, const Clock& clock = system_clock());
// Drops the id's entry (the removal finished).
[[nodiscard]] Status drop_removal(const env::Env& env, std::string_view id);

}  // namespace tep_core::biomes
