#pragma once
// Advisory whole-file locks (flock) on a lock file beside the data they guard.
//
// A flock belongs to the open file, not to the process: two opens of one file in the same
// process exclude each other, and closing the file releases its lock. Classic fcntl locks
// are never used because a process cannot hold them against itself.
#include <filesystem>
#include <string>

#include "core/base/os_error.hpp"
#include "core/base/result.hpp"

namespace tep_core {

// The outcome of a non-blocking lock attempt.
enum class LockOutcome { Acquired, Busy, Failed };

struct LockAttempt {
  LockOutcome outcome;
  int error = 0;  // the errno when the attempt Failed
};

class LockFile {
 public:
  // Opens (creating when missing, mode 0666 before the umask) the lock file for reading
  // and writing, close-on-exec, never truncating it. A symbolic link at `path` is refused
  // with `symlink_message`; other failures give the system's error text. Takes no lock.
  [[nodiscard]] static Result<LockFile> open(
      const std::filesystem::path& path,
      const std::string& symlink_message = "A lock file must not be a symbolic link.");

  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&&) noexcept = default;

  LockAttempt try_lock_shared();
  LockAttempt try_lock_exclusive();
  // Waits as long as another open file holds the lock exclusively.
  Status lock_shared_blocking();
  // Waits as long as any other open file holds the lock, shared or exclusive.
  Status lock_exclusive_blocking();
  Status unlock();

  int fd() const { return fd_.get(); }
  // Closes the file, releasing any lock it holds.
  void close() { fd_.reset(); }

 private:
  explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tep_core
