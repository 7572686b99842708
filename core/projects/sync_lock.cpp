#include "core/projects/sync_lock.hpp"

#include <sys/file.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"

namespace tep_core::biomes {

Result<LockFile> sync_lock(const env::Env& env) {
  TRY_STATUS(ensure_dirs(env.data_dir(), FileMode::Private));
  return LockFile::open(env.data_dir() / "biome-sync.lock",
                        "The biome sync lock must not be a symbolic link.");
}

Status lock_exclusive(LockFile& lock) {
  if (retry_eintr([&] { return ::flock(lock.fd(), LOCK_EX); }) != 0)
    return fail(os_error_text(errno));
  return {};
}

}  // namespace tep_core::biomes
