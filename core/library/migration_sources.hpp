#pragma once
// Which folders of an older, user-visible library move into the internal library, under
// which names; whether any of them is unsafe to move; and whether the volume has room.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/library/migration_journal.hpp"

namespace tep_core::library {

// (device, inode) of a path read without following a link; the device number is the
// system's signed 32-bit value widened with its sign.
using Identity = std::pair<std::uint64_t, std::uint64_t>;

// The engine's conversations: (id, working folder), ordered by id.
using Conversations = std::vector<std::pair<std::string, std::filesystem::path>>;

struct FoundSources {
  std::vector<Source> sources;
  std::vector<std::string> warnings;
};

[[nodiscard]] Result<Identity> identity(const std::filesystem::path& path);

// One source: its inventory and identity. Refuses a symbolic link and linked git worktrees.
[[nodiscard]] Result<Source> source(const std::filesystem::path& from,
                                    const std::filesystem::path& relative);

// The sources of a migration from the base pointer's text (or none), the Documents folder
// the environment knows and the engine's conversations.
[[nodiscard]] Result<FoundSources> inventory_sources(const env::Env& env,
                                                     const std::optional<std::string>& base_text,
                                                     const Conversations& conversations);

// Refuses when the data root's volume has fewer than `needed` bytes free (asked of `df`).
[[nodiscard]] Status verify_free_space(const std::filesystem::path& data_root,
                                       std::uint64_t needed);

}  // namespace tep_core::library
