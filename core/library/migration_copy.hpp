#pragma once
// The step of a library migration that moves data: a verified staged copy of every source,
// its links re-pointed, moved into place with one rename, the engine's stored paths
// rewritten, the runs index rebuilt, the pointers rebound and the originals proved
// unchanged. The journal advances (Copied, Rebound, Verified) and is saved at each step.
#include <filesystem>
#include <functional>

#include "core/base/result.hpp"
#include "core/library/migration_journal.hpp"
#include "core/env/env.hpp"

namespace tep_core::library {

[[nodiscard]] Status copy_and_rebind(Journal& journal, const std::filesystem::path& library,
                                     const env::Env& env);

// Rebuilds the runs index of the library after the move, when the library holds one.
// The runs subsystem installs it; until then nothing is done.
using RebuildLibraryIndex = std::function<Status(const std::filesystem::path& library)>;
void install_rebuild_library_index(RebuildLibraryIndex rebuild);

}  // namespace tep_core::library
