#pragma once
// Small file and process routines shared by nearly every part of the workbench: the one
// atomic write through which settings, state and configuration files are saved, private
// permissions, a recursive folder copy, the time in milliseconds and the plain command.
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/crypto.hpp"
#include "core/base/process.hpp"
#include "core/base/result.hpp"

namespace tep_core {

// Calls `call` again while it fails with EINTR (a signal arrived before the system call
// did its work); answers its last result.
template <class F>
auto retry_eintr(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Writes all of `bytes` to the open descriptor, again after a short write or a signal.
// Fails with the system's error text; what was written before the failure stays written.
[[nodiscard]] Status write_all(int fd, std::string_view bytes);

// Who may read what a call creates. Default: files 0666 and folders 0777, both reduced
// by the umask. Private: files 0600 and folders 0700 from the moment they exist.
enum class FileMode { Default, Private };

// Creates `folder` and its missing ancestors; an existing folder is fine. Only the
// folders this call creates get the mode. Fails with the system's error text.
[[nodiscard]] Status ensure_dirs(const std::filesystem::path& folder,
                                 FileMode mode = FileMode::Default);

// Replaces `path` with `bytes` so that a reader sees either the old file or the complete
// new one. The bytes go to a sibling ".{name}.{16 hex}.tmp", created exclusively without
// following links and locked while written, are synchronised to storage and renamed over
// the target; the folder is synchronised after the rename. Temporary siblings of the same
// target left by a writer that died are removed first; a live writer's are never touched.
// Fails with "config path has no parent directory" or the system's error text, leaving
// the target as it was.
[[nodiscard]] Status write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                  FileMode mode = FileMode::Default);

// write_atomic inside a folder held open as `folder` (any descriptor of it, O_PATH
// included) for the plain entry `name`, so that the folder is not looked up again by path
// between the caller's checks and the write. With `exact_permissions` the new file gets
// exactly those permission bits before it replaces the target (an overwrite that keeps
// the old file's mode); otherwise `mode` applies as in write_atomic. A link or another
// non-regular entry at `name` is replaced like a file: callers that must not do that
// check first.
[[nodiscard]] Status write_atomic_at(int folder, const std::string& name, std::string_view bytes,
                                     FileMode mode = FileMode::Default,
                                     std::optional<mode_t> exact_permissions = std::nullopt);

// The largest small settings, state or memory file read whole: 1 MiB. Larger files are
// refused, not cut, so a half-read setting never takes effect.
inline constexpr std::size_t kSmallFileLimit = 1'048'576;

// Reads a small settings, state or memory file whole. It is opened without following a
// link in its last component and without blocking (a planted named pipe or device can
// neither hold the caller nor feed it forever), the opened descriptor must be a regular
// file of at most `limit` bytes, and no more than `limit` bytes are read even while the
// file grows. Answers nothing when the file does not exist. Every refusal is a sentence
// that names the file and never repeats its content.
[[nodiscard]] Result<std::optional<std::string>> read_small_file(
    const std::filesystem::path& path, std::size_t limit = kSmallFileLimit);

// The same for the entry `name` of a folder held open as `folder`; `shown` is the path
// the refusal sentences name.
[[nodiscard]] Result<std::optional<std::string>> read_small_file_at(
    int folder, const std::string& name, const std::filesystem::path& shown,
    std::size_t limit = kSmallFileLimit);

// The whole file as bytes, read through a descriptor of its own (close-on-exec). Answers
// nothing when the file does not exist; any other failure (a folder, no permission, a read
// error) fails with the system's error text.
[[nodiscard]] Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Restricts a folder to 0700 and anything else to 0600, following a symbolic link.
// Reports nothing: a missing path or a refused change is ignored.
void tighten_private(const std::filesystem::path& path);

// Milliseconds since the Unix epoch; 0 when the clock stands before it.
std::uint64_t now_ms();

// What `copy_dir` makes of a symbolic link it meets in the source tree.
enum class CopyLinks {
  Follow,  // copy the file the link points to
  Keep,    // copy the link itself, never read through; sockets, pipes and devices are skipped
  Refuse,  // end the copy with "<path> is a link, not a file" (also for any other non-file)
};

// Copies the folder tree `source` into `destination` (created when missing; files of the
// same name are replaced, others kept). Symbolic links are treated as `links` says. The
// first failure ends the copy and is returned; what was copied stays.
[[nodiscard]] Status copy_dir(const std::filesystem::path& source,
                              const std::filesystem::path& destination,
                              CopyLinks links = CopyLinks::Follow);

// A command for `program` with nothing added; callers set arguments, environment and
// streams themselves.
process::Command quiet_command(const std::filesystem::path& program);

}  // namespace tep_core
