/*
 * Saves, reads and copies files through POSIX descriptors and turns failed system calls into
 * results that carry the system's error text. A save by path creates the parent folders, opens the
 * parent and hands that descriptor to the folder-relative writer, which clears abandoned
 * temporaries, fills a locked one, syncs it and renames it over the target. Both small-file
 * readers pass the raw outcome of their open to one shared checker, which relies on errno being
 * untouched. The folder copy recurses and streams file content through the same write loop as a
 * save. Calls share no state in memory; concurrent writers coordinate through flock on the
 * temporary files.
 */
#include "core/base/files.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/base/os_error.hpp"
#include "core/base/text.hpp"

namespace tep_core {

namespace fs = std::filesystem;

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return fail(os_error_text(errno));
    // After a short write only the accepted bytes are dropped: if 4 of 10 are taken, the next pass
    // offers the remaining 6. Empty input never enters the loop and succeeds without a system
    // call.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// write_atomic_at passes half this number to random_hex, and is_temp_sibling expects exactly this
// many digits. The two must agree, or abandoned files are no longer recognised.
constexpr std::size_t kTempHexDigits = 16;

mode_t folder_mode(FileMode mode) { return mode == FileMode::Private ? 0700 : 0777; }
mode_t file_mode(FileMode mode) { return mode == FileMode::Private ? 0600 : 0666; }

// Empty text passes, so the caller must settle the length first.
bool is_lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True for ".{name}.{16 lower-case hex}.tmp" and nothing else.
bool is_temp_sibling(std::string_view entry, std::string_view name) {
  // For "state.json" this is 1 + 10 + 1 + 16 + 4 = 32. Fixing the exact length first keeps every
  // offset used below in range.
  const std::size_t expected = 1 + name.size() + 1 + kTempHexDigits + 4;
  if (entry.size() != expected || entry[0] != '.') return false;
  if (entry.substr(1, name.size()) != name || entry[1 + name.size()] != '.') return false;
  if (entry.substr(expected - 4) != ".tmp") return false;
  // For "state.json" the digits start at offset 12 and end at 28, where the suffix begins.
  return is_lower_hex(entry.substr(2 + name.size(), kTempHexDigits));
}

// Removes temporary siblings of one target whose writer has died. A live writer holds an
// exclusive flock on its temporary file from just after creating it until after the
// rename, so a lock we can take means nobody is writing it any more. (The writer checks,
// once it holds its lock, that its file is still linked, which covers the moment between
// its create and its lock.)
void remove_stale_temps(int dir_fd, std::string_view name) {
  // closedir closes the descriptor given to fdopendir, so the scan opens its own and leaves dir_fd
  // usable for the caller. A dup would not do as well, because it shares the read position.
  int scan_fd =
      retry_eintr([&] { return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  // Cleaning up is best effort: a folder that cannot be listed keeps its leftovers and the write
  // goes on.
  if (scan_fd < 0) return;
  DIR* dir = ::fdopendir(scan_fd);
  if (!dir) {
    ::close(scan_fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string_view entry_name(entry->d_name);
    if (!is_temp_sibling(entry_name, name)) continue;
    // O_NONBLOCK keeps a pipe with a matching name from stalling the scan. The descriptor closes
    // at the end of each pass, which also drops the lock taken below.
    UniqueFd fd(retry_eintr([&] {
      return ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }));
    if (!fd) continue;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    // LOCK_NB makes a live writer's file fail at once instead of waiting for that writer to
    // finish.
    if (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) continue;
    // Only unlink the name if it still refers to the file we locked.
    struct stat named {};
    if (::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// Opens the source through any link, which is how CopyLinks::Follow obtains the content behind
// one. It writes straight into the destination, so a failure midway leaves a partial file there.
Status copy_one_file(const fs::path& source, const fs::path& destination) {
  UniqueFd in(retry_eintr([&] { return ::open(source.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!in) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return fail(os_error_text(errno));
  const mode_t permissions = info.st_mode & 07777;
  UniqueFd out(retry_eintr([&] {
    return ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions);
  }));
  if (!out) return fail(os_error_text(errno));
  char buffer[65536];
  for (;;) {
    ssize_t n = retry_eintr([&] { return ::read(in.get(), buffer, sizeof buffer); });
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    TRY_STATUS(write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))));
  }
  // The mode given to open is reduced by the umask and ignored for an existing file, so it is set
  // again here: under umask 022 a 0775 source would otherwise arrive as 0755. It comes after the
  // writes because writing can clear set-id bits.
  if (::fchmod(out.get(), permissions) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace

// Tries the deepest folder first and climbs only on ENOENT. With only "a" present, "a/b/c" fails
// once, the inner call creates "a/b", and the second mkdir then succeeds.
Status ensure_dirs(const fs::path& folder, FileMode mode) {
  // The parent of a bare name is empty and stands for the current folder, which also ends the
  // recursion for relative paths.
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), folder_mode(mode)) == 0) return {};
  int error = errno;
  if (error == EEXIST) {
    struct stat info {};
    // stat follows links, so a link to a folder counts as an existing folder.
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return fail(os_error_text(EEXIST));
  }
  if (error != ENOENT) return fail(os_error_text(error));
  fs::path parent = folder.parent_path();
  // The root is its own parent; without this test the recursion would not end there.
  if (parent == folder) return fail(os_error_text(error));
  TRY_STATUS(ensure_dirs(parent, mode));
  // EEXIST is fine here: another process may have been quicker, or the path ended in a slash and
  // the inner call already made the folder.
  if (::mkdir(folder.c_str(), folder_mode(mode)) == 0 || errno == EEXIST) return {};
  return fail(os_error_text(errno));
}

Status write_atomic(const fs::path& path, std::string_view bytes, FileMode mode) {
  fs::path target = path;
  // "a/b/" names the entry "a/b".
  while (target.has_relative_path() && !target.has_filename()) target = target.parent_path();
  // Both "" and "/" end here, since neither has a part that could name an entry.
  if (target.empty() || !target.has_relative_path()) {
    return fail("config path has no parent directory");
  }
  const fs::path parent = target.parent_path();
  TRY_STATUS(ensure_dirs(parent, mode));

  const std::string target_name = target.filename().string();
  // Opening an empty path fails with ENOENT, so a bare file name goes through ".".
  const fs::path folder = parent.empty() ? fs::path(".") : parent;

  UniqueFd dir(
      retry_eintr([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir) return fail(os_error_text(errno));
  return write_atomic_at(dir.get(), target_name, bytes, mode);
}

Status write_atomic_at(int folder, const std::string& target_name, std::string_view bytes,
                       FileMode mode, std::optional<mode_t> exact_permissions) {
  // Used for the temporary name alone; the rename below takes target_name byte for byte.
  const std::string name = is_valid_utf8(target_name) ? target_name : std::string("config");
  // An O_PATH descriptor cannot be synchronised, so the folder is reopened for reading
  // through the descriptor itself, never by path.
  UniqueFd dir(retry_eintr(
      [&] { return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!dir) return fail(os_error_text(errno));

  remove_stale_temps(dir.get(), name);

  std::string temp_name;
  UniqueFd file;
  // A pass yields no file when the name is taken or the new file was unlinked before its lock was
  // held. After 16 such passes the write fails with EEXIST.
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temp_name = "." + name + "." + random_hex(kTempHexDigits / 2) + ".tmp";
    UniqueFd created(retry_eintr([&] {
      return ::openat(dir.get(), temp_name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode(mode));
    }));
    if (!created) {
      if (errno == EEXIST) continue;
      return fail(os_error_text(errno));
    }
    // This lock waits, because another writer's clean-up may be holding the new file for a moment.
    // If that clean-up removed it, the link count below is 0.
    if (retry_eintr([&] { return ::flock(created.get(), LOCK_EX); }) != 0) {
      // Kept first, because unlinkat may change errno.
      int error = errno;
      ::unlinkat(dir.get(), temp_name.c_str(), 0);
      return fail(os_error_text(error));
    }
    // A concurrent write of the same target may have taken our fresh, not yet locked file
    // for a dead writer's and removed it; start again under a new name.
    struct stat info {};
    if (::fstat(created.get(), &info) == 0 && info.st_nlink == 0) continue;
    // The lock belongs to the open file, so moving the descriptor carries it over without a gap.
    file = std::move(created);
  }
  if (!file) return fail(os_error_text(EEXIST));

  // Takes the error as an argument so that errno is read before unlinkat can overwrite it.
  auto abandon = [&](int error) {
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return fail(os_error_text(error));
  };
  if (Status written = write_all(file.get(), bytes); !written) {
    ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return written;
  }
  // fchmod ignores the umask. The mask strips file-type bits, so a full st_mode such as 0100640
  // becomes 0640.
  if (exact_permissions && ::fchmod(file.get(), *exact_permissions & 07777) != 0)
    return abandon(errno);
  // The data must reach storage before the rename, or a power loss could leave the target's name
  // on incomplete content.
  if (::fsync(file.get()) != 0) return abandon(errno);
  // The lock is held through the rename, so the file is never taken for a dead writer's.
  if (::renameat(dir.get(), temp_name.c_str(), dir.get(), target_name.c_str()) != 0) {
    return abandon(errno);
  }
  file.reset();
  // Makes the rename itself durable; a failure here leaves a complete file either way.
  ::fsync(dir.get());
  return {};
}

namespace {

std::string shown_path(const fs::path& path) { return to_valid_utf8(path.native()); }

std::string size_text(std::size_t bytes) {
  if (bytes % 1'048'576 == 0) return std::to_string(bytes / 1'048'576) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Takes the result of open as it came, -1 included, and must be called before errno can change. A
// valid descriptor is owned from here on and closed on every return.
Result<std::optional<std::string>> read_opened_small_file(int fd, const fs::path& shown,
                                                          std::size_t limit) {
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return std::optional<std::string>();
    if (error == ELOOP)
      return fail(shown_path(shown) + " is a symbolic link, which Quamor does not follow here.");
    return fail("Could not read " + shown_path(shown) + ": " + os_error_text(error));
  }
  UniqueFd file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0)
    return fail("Could not read " + shown_path(shown) + ": " + os_error_text(errno));
  // Checked on the open descriptor, not the path, so the entry cannot be exchanged between check
  // and read.
  if (!S_ISREG(info.st_mode)) return fail(shown_path(shown) + " is not a regular file.");
  const std::string too_large =
      shown_path(shown) + " is larger than " + size_text(limit) + " and was not read.";
  if (static_cast<std::uint64_t>(info.st_size) > limit) return fail(too_large);
  std::string text;
  // The extra byte lets the last read report the end without growing the buffer. With limit 64, a
  // 64-byte file gets 65 bytes of room, and filling all 65 proves it too large.
  text.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), limit) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      if (text.size() > limit) return fail(too_large);
      // Reached when the file outgrew its reported size. A file that reported 10 bytes starts with
      // 11 and grows to 11 * 2 + 4096 = 4118, capped at the size the test above refuses.
      text.resize(std::min<std::size_t>(text.size() * 2 + 4096, limit + 1));
    }
    ssize_t n =
        retry_eintr([&] { return ::read(file.get(), text.data() + have, text.size() - have); });
    if (n < 0) return fail("Could not read " + shown_path(shown) + ": " + os_error_text(errno));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  text.resize(have);
  return std::optional<std::string>(std::move(text));
}

// O_NONBLOCK lets a named pipe open at once so that the regular-file test can refuse it; O_NOCTTY
// keeps a terminal from becoming the controlling one.
constexpr int kSmallFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

Result<std::optional<std::string>> read_small_file(const fs::path& path, std::size_t limit) {
  // The system call stops at the first null byte and would open a shorter path than the one given.
  if (path.native().find('\0') != std::string::npos)
    return fail("Could not read " + shown_path(path) + ": " + os_error_text(EINVAL));
  const int fd = retry_eintr([&] { return ::open(path.c_str(), kSmallFileFlags); });
  return read_opened_small_file(fd, path, limit);
}

Result<std::optional<std::string>> read_small_file_at(int folder, const std::string& name,
                                                      const fs::path& shown, std::size_t limit) {
  // O_NOFOLLOW covers just the last component, so a slash could lead through a link or out of the
  // held folder. "." and ".." pass here but are refused later as folders.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    return fail("Could not read " + shown_path(shown) + ": " + os_error_text(EINVAL));
  const int fd = retry_eintr([&] { return ::openat(folder, name.c_str(), kSmallFileFlags); });
  return read_opened_small_file(fd, shown, limit);
}

Result<std::optional<std::string>> read_whole_file(const fs::path& path) {
  UniqueFd fd(retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(os_error_text(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  // A folder can be opened for reading, so it has to be turned away explicitly.
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  std::string bytes;
  // The size is only a hint: files under /proc report 0, and a file may grow meanwhile.
  if (S_ISREG(info.st_mode) && info.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(bytes));
}

// Both stat and chmod follow links, so a link to a folder is judged as a folder. With 0600 a
// folder would lose the search bit needed to reach its entries.
void tighten_private(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;
  ::chmod(path.c_str(), S_ISDIR(info.st_mode) ? 0700 : 0600);
}

std::uint64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // Without the test, -1 would be cast to 18446744073709551615.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Goes depth first with one directory stream open per level. New folders get the default mode,
// while files take the source's mode in copy_one_file.
Status copy_dir(const fs::path& source, const fs::path& destination, CopyLinks links) {
  TRY_STATUS(ensure_dirs(destination));
  UniqueFd source_fd(
      retry_eintr([&] { return ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!source_fd) return fail(os_error_text(errno));
  DIR* dir = ::fdopendir(source_fd.get());
  if (!dir) return fail(os_error_text(errno));
  source_fd.release();  // now owned by the DIR stream
  Status result;
  for (;;) {
    // readdir answers null both at the end and on an error, and sets errno only for the error.
    // Work on the previous entry may have left a value there.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) result = fail(os_error_text(errno));
      break;
    }
    std::string_view name(entry->d_name);
    // Descending into "." would never end, and ".." would leave the source tree.
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems do not report a type. The lookup does not follow links, so a link still
    // reaches the choice made by `links`.
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        result = fail(os_error_text(errno));
        break;
      }
      type = S_ISDIR(info.st_mode)   ? DT_DIR
             : S_ISREG(info.st_mode) ? DT_REG
             : S_ISLNK(info.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
    }
    const fs::path from = source / name;
    const fs::path to = destination / name;
    if (type == DT_DIR) {
      result = copy_dir(from, to, links);
    } else if (type == DT_REG || links == CopyLinks::Follow) {
      // With Follow, everything but a folder comes here. A link to a folder opens, but reading it
      // fails with EISDIR and ends the copy.
      result = copy_one_file(from, to);
    } else if (links == CopyLinks::Refuse) {
      result = fail(from.string() + " is a link, not a file");
    } else if (type == DT_LNK) {
      std::error_code ec;
      // A link cannot be created over an existing entry. An error from the removal needs no check,
      // since copy_symlink then fails and sets ec itself.
      fs::remove(to, ec);
      fs::copy_symlink(from, to, ec);
      if (ec) result = fail(ec.message());
    }
    // Kept links aside, sockets, pipes and devices cannot be copied and are left out.
    if (!result) break;
  }
  ::closedir(dir);
  return result;
}

process::Command quiet_command(const fs::path& program) { return process::Command(program); }

}  // namespace tep_core
