#pragma once
// The biome sync lock: `biome-sync.lock` in the application data folder. Biome sync,
// biome deletion and removal, and protocol copy hold it exclusively while they change
// project folders, so they never interleave, in this process or another (flock belongs
// to the open file, so two opens in one process exclude each other too).
#include "core/base/lock_file.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::biomes {

// The lock file, opened (created when missing, 0666 before the umask) but not locked;
// holders wait for it with `LockFile::lock_exclusive_blocking`.
[[nodiscard]] Result<LockFile> sync_lock(const env::Env& env);

}  // namespace tep_core::biomes
