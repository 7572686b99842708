#pragma once
// The step of a library migration that moves data: a verified staged copy of every source,
// its links re-pointed, moved into place with one rename, the engine's stored paths
// rewritten, the runs index rebuilt, the pointers rebound and the originals proved
// unchanged. The journal advances (Copied, Rebound, Verified) and is saved at each step.
#include <filesystem>
#include <functional>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/library/migration_journal.hpp"

namespace tep_core::library {

[[nodiscard]] Status copy_and_rebind(Journal& journal, const std::filesystem::path& library,
                                     const env::Env& env);

}  // namespace tep_core::library
