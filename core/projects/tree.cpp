/*
 * Copies, removes and unlocks folder trees with an explicit stack of levels. A level holds its
 * folder's listing, the index of the next entry and the stat taken on opening; going down closes
 * the parent's descriptor, and climb later reopens it and compares it with that stat.
 * copy_contents keeps such a stack for source and destination together, while removal and
 * unlocking hand callbacks to walk_dirs. Removal adds owner bits on the way in, unlinks files as
 * it meets them and removes folders on the way out.
 */
#include "core/projects/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/base/files.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::project::tree {
namespace fs = std::filesystem;

namespace {

Error os_fail(int error) { return Error(os_error_text(error)); }

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder above `child`, which must be the folder `expected` describes: a folder moved
// elsewhere while the walk was below it is refused rather than followed.
Result<UniqueFd> climb(int child, const struct stat& expected) {
  UniqueFd up(open_folder_at(child, ".."));
  if (!up) return tl::unexpected(os_fail(errno));
  struct stat st {};
  if (::fstat(up.get(), &st) != 0) return tl::unexpected(os_fail(errno));
  if (!same_object(st, expected))
    return fail("A folder was moved while it was being copied or removed.");
  return up;
}

}  // namespace

int open_folder_at(int parent, const std::string& name, int extra_flags) {
  return retry_eintr([&] {
    return ::openat(parent, name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | extra_flags);
  });
}

int open_folder(const fs::path& path) {
  return retry_eintr(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

int open_canonical_folder(const fs::path& path) {
  UniqueFd held(workspace_files::detail::open_dir_nofollow(path));
  if (!held) return -1;
  // Opening "." through the held descriptor gives a fresh readable one for the very folder just
  // reached, without resolving the path a second time.
  return retry_eintr([&] { return ::openat(held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

Result<std::vector<Entry>> list(int folder) {
  // closedir closes the descriptor it was given, so the listing works on a duplicate and the
  // caller's stays open. The duplicate shares its read position with the original, hence the
  // rewind: without it a folder listed before would look empty.
  int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return tl::unexpected(os_fail(errno));
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    int e = errno;
    ::close(copy);
    return tl::unexpected(os_fail(e));
  }
  ::rewinddir(dir);
  std::vector<Entry> out;
  for (;;) {
    // A null from readdir means either the end or an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      int e = errno;
      ::closedir(dir);
      if (e != 0) return tl::unexpected(os_fail(e));
      return out;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    Entry entry;
    entry.name = d->d_name;
    if (::fstatat(folder, d->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
      int e = errno;
      ::closedir(dir);
      return tl::unexpected(os_fail(e));
    }
    out.push_back(std::move(entry));
  }
}

// Falls back to read and write once the file system turns copy_file_range down. Both ways advance
// the descriptors' own offsets, so the fallback goes on where the last chunk ended. A failure
// part-way leaves the unfinished file in place.
Result<std::uint64_t> copy_file_into(int source_fd, int folder, const std::string& name,
                                     mode_t mode, std::optional<std::uint64_t> limit) {
  UniqueFd target(retry_eintr([&] {
    return ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
  }));
  if (!target) return tl::unexpected(os_fail(errno));
  std::uint64_t copied = 0;
  const std::uint64_t wanted = limit.value_or(UINT64_MAX);
  bool plain = false;
  while (copied < wanted) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(wanted - copied, 1u << 30));
    ssize_t n = -1;
    if (!plain) {
      n = ::copy_file_range(source_fd, nullptr, target.get(), nullptr, chunk, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
    } else {
      static thread_local std::vector<char> buffer(1 << 20);
      n = ::read(source_fd, buffer.data(), std::min(chunk, buffer.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        auto written =
            write_all(target.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!written) return tl::unexpected(written.error());
      }
    }
    if (n < 0) return tl::unexpected(os_fail(errno));
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
  }
  // Closed by hand because some file systems report a failed write only at close, which a
  // destructor could not pass on.
  if (::close(target.release()) != 0) return tl::unexpected(os_fail(errno));
  return copied;
}

// On an error, what was copied so far stays in the destination; nothing is rolled back here.
Status copy_contents(int source, int destination, const CopyRules& rules) {
  auto entry_error = [&](const std::string& name, const std::string& reason) {
    return rules.entry_error ? rules.entry_error(name, reason) : Error(reason);
  };
  struct Level {
    UniqueFd src, dst;
    struct stat src_st {
    }, dst_st{};
    std::vector<Entry> entries;
    std::size_t next = 0;
    std::optional<mode_t> mode;  // set on the copy once its contents are in
  };
  std::vector<Level> stack;
  {
    Level top;
    top.src = UniqueFd(::fcntl(source, F_DUPFD_CLOEXEC, 0));
    top.dst = UniqueFd(::fcntl(destination, F_DUPFD_CLOEXEC, 0));
    if (!top.src || !top.dst) return tl::unexpected(os_fail(errno));
    if (::fstat(top.src.get(), &top.src_st) != 0 || ::fstat(top.dst.get(), &top.dst_st) != 0)
      return tl::unexpected(os_fail(errno));
    top.entries = TRY(list(top.src.get()));
    stack.push_back(std::move(top));
  }
  while (!stack.empty()) {
    Level& level = stack.back();
    // The bits come after the contents because a folder set to 0555 would refuse new entries from
    // an ordinary user. The top level has no mode, so the destination folder itself keeps its own.
    if (level.next == level.entries.size()) {
      if (level.mode && ::fchmod(level.dst.get(), *level.mode) != 0) {
        // A folder whose bits cannot be set keeps the ones it was created with.
      }
      if (stack.size() == 1) break;
      Level& parent = stack[stack.size() - 2];
      // Both parents must be reopened before the pop: the child's descriptors are the way back up,
      // and popping closes them.
      parent.src = TRY(climb(level.src.get(), parent.src_st));
      parent.dst = TRY(climb(level.dst.get(), parent.dst_st));
      stack.pop_back();
      continue;
    }
    const Entry& entry = level.entries[level.next++];
    if (rules.admit) {
      bool take = TRY(rules.admit(entry));
      if (!take) continue;
    }
    const mode_t type = entry.st.st_mode & S_IFMT;
    if (type == S_IFDIR) {
      Level child;
      child.src = UniqueFd(open_folder_at(level.src.get(), entry.name));
      if (!child.src) return fail(entry_error(entry.name, os_error_text(errno)));
      // Refuses a folder that has taken the listed one's place, so the decision of admit and the
      // kept mode apply to the folder they were read from.
      if (::fstat(child.src.get(), &child.src_st) != 0 || !same_object(child.src_st, entry.st))
        return fail(entry_error(entry.name, "the folder changed while it was copied"));
      if (::mkdirat(level.dst.get(), entry.name.c_str(), 0777) != 0)
        return fail(entry_error(entry.name, os_error_text(errno)));
      child.dst = UniqueFd(open_folder_at(level.dst.get(), entry.name));
      if (!child.dst || ::fstat(child.dst.get(), &child.dst_st) != 0)
        return fail(entry_error(entry.name, os_error_text(errno)));
      auto entries = list(child.src.get());
      if (!entries) return fail(entry_error(entry.name, entries.error().message()));
      child.entries = std::move(*entries);
      if (rules.keep_modes) child.mode = entry.st.st_mode & 07777;
      // Only the folder being filled stays open; its parents are found again through "..".
      level.src.reset();
      level.dst.reset();
      // The push may reallocate the stack and leave the reference "level" dangling, so nothing
      // uses it afterwards.
      stack.push_back(std::move(child));
    } else if (type == S_IFREG) {
      // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place; the check
      // after it then turns the pipe away.
      UniqueFd file(retry_eintr([&] {
        return ::openat(level.src.get(), entry.name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      }));
      if (!file) return fail(entry_error(entry.name, os_error_text(errno)));
      struct stat st {};
      if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(entry_error(entry.name, "not a regular file"));
      const mode_t mode = rules.keep_modes ? (entry.st.st_mode & 07777) : 0666;
      std::optional<std::uint64_t> limit;
      if (rules.stop_at_listed_size) limit = static_cast<std::uint64_t>(entry.st.st_size);
      // With kept modes the file starts as 0600 at most, so other users cannot open it by its bits
      // before the final ones are set.
      auto copied = copy_file_into(file.get(), level.dst.get(), entry.name,
                                   rules.keep_modes ? 0600 : 0666, limit);
      if (!copied) return fail(entry_error(entry.name, copied.error().message()));
      // A file listed at 100 bytes that has shrunk to 60 fails here; one that has grown to 150
      // passes with its first 100.
      if (limit && *copied != *limit) return fail(entry_error(entry.name, "incomplete file"));
      if (rules.keep_modes) {
        // The permission bits are set exactly, past the umask, as a copy should carry them.
        UniqueFd made(
            ::openat(level.dst.get(), entry.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // fchmod does not accept an O_PATH descriptor, so the change goes through its /proc link,
        // which leads to the object opened and not to whatever bears the name by then.
        std::string proc = "/proc/self/fd/" + std::to_string(made.get());
        if (!made || ::chmod(proc.c_str(), mode) != 0)
          return fail(entry_error(entry.name, os_error_text(errno)));
      }
    } else if (type == S_IFLNK) {
      if (!rules.copy_links) continue;
      // One byte more than the listed length: readlinkat cuts silently, so only a result shorter
      // than the buffer proves the text whole. A 5-byte target gets 6 bytes and passes; if it has
      // grown to 8, the call fills 6, the buffer doubles to 12 and the next call fits.
      std::string target(static_cast<std::size_t>(entry.st.st_size) + 1, '\0');
      for (;;) {
        ssize_t n = ::readlinkat(level.src.get(), entry.name.c_str(), target.data(), target.size());
        if (n < 0) return fail(entry_error(entry.name, os_error_text(errno)));
        if (static_cast<std::size_t>(n) < target.size()) {
          target.resize(static_cast<std::size_t>(n));
          break;
        }
        target.resize(target.size() * 2);
      }
      if (::symlinkat(target.c_str(), level.dst.get(), entry.name.c_str()) != 0)
        return fail(entry_error(entry.name, os_error_text(errno)));
    }
    // Sockets, pipes and devices are not copied.
  }
  return {};
}

namespace {

// Makes the folder open (O_PATH) as `fd` searchable and writable by its owner.
void add_owner_bits(int fd, const struct stat& st) {
  // Bits are only added, so 0555 becomes 0755; a failure here goes unreported.
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  (void)::chmod(proc.c_str(), (st.st_mode & 07777) | 0700);
}

// Walks the folders below the open folder `top` depth first: `before` runs when a folder
// is entered (with an O_PATH descriptor, so a folder without read permission can still be
// made readable first), `file` for each non-folder entry, and `after` once a folder's
// entries are done (with its parent's descriptor and its name). The first error ends it.
struct DirWalk {
  std::function<void(int path_fd, const struct stat&)> before;
  std::function<Status(int parent, const Entry&)> file;
  std::function<Status(int parent, const std::string& name)> after;
};

// The callbacks run for what lies below the top folder and not for that folder itself, so callers
// prepare and remove it on their own. An unset callback is skipped.
Status walk_dirs(int top, const DirWalk& walk) {
  struct Level {
    UniqueFd fd;
    struct stat st {};
    std::vector<Entry> entries;
    std::size_t next = 0;
    std::string name;
  };
  std::vector<Level> stack;
  Level root;
  root.fd = UniqueFd(::fcntl(top, F_DUPFD_CLOEXEC, 0));
  if (!root.fd || ::fstat(root.fd.get(), &root.st) != 0) return tl::unexpected(os_fail(errno));
  root.entries = TRY(list(root.fd.get()));
  stack.push_back(std::move(root));
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      if (stack.size() == 1) break;
      Level& parent = stack[stack.size() - 2];
      parent.fd = TRY(climb(level.fd.get(), parent.st));
      std::string name = level.name;
      stack.pop_back();
      if (walk.after) TRY_STATUS(walk.after(stack.back().fd.get(), name));
      continue;
    }
    const Entry entry = level.entries[level.next++];
    if (!S_ISDIR(entry.st.st_mode)) {
      if (walk.file) TRY_STATUS(walk.file(level.fd.get(), entry));
      continue;
    }
    if (walk.before) {
      // This has to precede the open for reading below, which would fail for an ordinary user on a
      // folder lacking the read bit. If another folder has taken the name, the callback is left
      // out.
      UniqueFd path_fd(::openat(level.fd.get(), entry.name.c_str(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (path_fd && ::fstat(path_fd.get(), &st) == 0 && same_object(st, entry.st))
        walk.before(path_fd.get(), st);
    }
    Level child;
    child.name = entry.name;
    child.fd = UniqueFd(open_folder_at(level.fd.get(), entry.name));
    if (!child.fd || ::fstat(child.fd.get(), &child.st) != 0) return tl::unexpected(os_fail(errno));
    child.entries = TRY(list(child.fd.get()));
    level.fd.reset();
    stack.push_back(std::move(child));
  }
  return {};
}

}  // namespace

// A name that is already gone counts as removed, at the start and at each later unlink, so an
// interrupted removal can simply be repeated.
Status remove_tree_at(int parent, const std::string& name) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return tl::unexpected(os_fail(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
      return tl::unexpected(os_fail(errno));
    return {};
  }
  {
    // walk_dirs does not call "before" for its top folder, so that one gets its bits here, ahead
    // of the open that needs them.
    UniqueFd path_fd(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (path_fd) add_owner_bits(path_fd.get(), st);
    UniqueFd top(open_folder_at(parent, name));
    if (!top) return tl::unexpected(os_fail(errno));
    DirWalk walk;
    walk.before = add_owner_bits;
    walk.file = [](int folder, const Entry& entry) -> Status {
      if (::unlinkat(folder, entry.name.c_str(), 0) != 0 && errno != ENOENT)
        return tl::unexpected(os_fail(errno));
      return {};
    };
    // Runs once the folder's listed entries are gone. An entry added after the listing makes this
    // fail as not empty instead of being deleted unseen.
    walk.after = [](int folder, const std::string& child) -> Status {
      if (::unlinkat(folder, child.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return tl::unexpected(os_fail(errno));
      return {};
    };
    TRY_STATUS(walk_dirs(top.get(), walk));
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return tl::unexpected(os_fail(errno));
  return {};
}

Status remove_tree(const fs::path& path) {
  // For "a/b" this opens "a" and removes "b" in it; a bare "b" is looked up in the current folder.
  // A missing parent means there is nothing to remove.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  UniqueFd folder(
      retry_eintr([&] { return ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!folder) {
    if (errno == ENOENT) return {};
    return tl::unexpected(os_fail(errno));
  }
  return remove_tree_at(folder.get(), path.filename().string());
}

void restore_write_at(int top) {
  DirWalk walk;
  walk.before = add_owner_bits;
  (void)walk_dirs(top, walk);
}

}  // namespace tep_core::project::tree

namespace tep_core::project {

// restore_write_at leaves its top folder alone, so that one is changed first, which also lets
// open_folder read it. A link, a file or a missing path returns with nothing touched.
void restore_write_recursive(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  UniqueFd path_fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!path_fd) return;
  std::string proc = "/proc/self/fd/" + std::to_string(path_fd.get());
  (void)::chmod(proc.c_str(), (st.st_mode & 07777) | 0700);
  UniqueFd top(tree::open_folder(path));
  if (!top) return;
  tree::restore_write_at(top.get());
}

}  // namespace tep_core::project
