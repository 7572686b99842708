/*
 * Opens a lock file and takes or drops flock locks on its descriptor. Each lock call goes through
 * one loop that repeats interrupted calls. Non-blocking attempts report an outcome with its errno;
 * the other operations turn a failure into error text.
 */
#include "core/base/lock_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace tep_core {

namespace {

int flock_retrying(int fd, int operation) {
  int result;
  do {
    result = ::flock(fd, operation);
  } while (result < 0 && errno == EINTR);
  return result;
}

LockAttempt try_lock(int fd, int operation) {
  if (flock_retrying(fd, operation | LOCK_NB) == 0) return {LockOutcome::Acquired, 0};
  // LOCK_NB makes flock return EWOULDBLOCK instead of waiting, so only a conflicting lock counts
  // as Busy; EBADF, as after close(), is Failed.
  if (errno == EWOULDBLOCK) return {LockOutcome::Busy, errno};
  return {LockOutcome::Failed, errno};
}

}  // namespace

Result<LockFile> LockFile::open(const std::filesystem::path& path,
                                const std::string& symlink_message) {
  // O_NOFOLLOW makes the open itself the check, so a link put in place after a separate
  // lstat cannot slip through; lstat only tells a link apart from other ELOOP causes.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved before lstat, which may overwrite errno.
    int error = errno;
    struct stat info {};
    if (error == ELOOP && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return fail(symlink_message);
    }
    return fail(os_error_text(error));
  }
  return LockFile(UniqueFd(fd));
}

LockAttempt LockFile::try_lock_shared() { return try_lock(fd_.get(), LOCK_SH); }

// Converting a held shared lock is not atomic: flock drops it first, so after Busy the caller may
// hold no lock at all.
LockAttempt LockFile::try_lock_exclusive() { return try_lock(fd_.get(), LOCK_EX); }

Status LockFile::lock_shared_blocking() {
  if (flock_retrying(fd_.get(), LOCK_SH) < 0) return fail(os_error_text(errno));
  return {};
}

Status LockFile::lock_exclusive_blocking() {
  if (flock_retrying(fd_.get(), LOCK_EX) < 0) return fail(os_error_text(errno));
  return {};
}

Status LockFile::unlock() {
  if (flock_retrying(fd_.get(), LOCK_UN) < 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace tep_core
