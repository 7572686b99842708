/*
 * Creates the private data folder first, because opening the lock file there would fail while its
 * folder is missing.
 */
#include "core/projects/sync_lock.hpp"

#include "core/base/files.hpp"

namespace tep_core::biomes {

Result<LockFile> sync_lock(const env::Env& env) {
  TRY_STATUS(ensure_dirs(env.data_dir(), FileMode::Private));
  return LockFile::open(env.data_dir() / "biome-sync.lock",
                        "The biome sync lock must not be a symbolic link.");
}

}  // namespace tep_core::biomes
