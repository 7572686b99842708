#pragma once
// The two ends of a library migration: putting the engine database and the workspace
// pointers back after a failed attempt, and retiring the originals of a verified one.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/library/crash_points.hpp"
#include "core/library/migration_journal.hpp"

namespace tep_core::library {

// Restores the engine database from the attempt's snapshot (the database in place and its
// side files are set aside in the recovery folder, never deleted) and the two pointer
// files from the journal.
[[nodiscard]] Status restore_store(const env::Env& env, const Journal& journal);

// Moves every unchanged original into the recovery folder ("original-{n}"), keeps changed,
// replaced or protected ones with a warning, then sets the phase Complete and saves.
[[nodiscard]] Status finish_cleanup(const env::Env& env, Journal& journal);

// Retires one original folder (`inner` is the path inside the source this call handles),
// descending around the protected folder when that lies inside it. `after_step` is handed
// its crash points (finish_cleanup hands in the library's links).
[[nodiscard]] Status retire(const std::filesystem::path& from, const std::filesystem::path& place,
                            const std::filesystem::path& inner,
                            const std::vector<CopyEntry>& entries,
                            const std::optional<std::filesystem::path>& protected_dir,
                            std::vector<std::string>& warnings, const AfterStep& after_step = {});

}  // namespace tep_core::library
