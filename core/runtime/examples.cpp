/*
 * Copies a resource tree into a target folder, adding what is missing and leaving existing entries
 * alone. Both entry points open the two top folders and pass their descriptors to copy_tree, which
 * walks the source, recurses into folders and hands other entries to copy_file_into. Names are
 * resolved against open descriptors during the walk, so swapping a path midway does not redirect
 * it. The first error travels back up as a Status with the system's text.
 */
#include "core/runtime/examples.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/files.hpp"
#include "core/base/os_error.hpp"
#include "core/base/text.hpp"

namespace tep_core::examples {

namespace fs = std::filesystem;

namespace {

Status os_fail(int error) { return fail(os_error_text(error)); }

// Copies the open source file into a new file `name` of `dir_fd`, created exclusively
// and without following links. The new file gets the source's permission bits.
Status copy_file_into(int source_dir_fd, const char* source_name, int dir_fd, const char* name) {
  // Links are followed on the source side: a link to a file is copied as that file's contents.
  UniqueFd in(
      retry_eintr([&] { return ::openat(source_dir_fd, source_name, O_RDONLY | O_CLOEXEC); }));
  if (!in) return os_fail(errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return os_fail(errno);
  // Drops the set-user-id, set-group-id and sticky bits.
  const mode_t mode = info.st_mode & 0777;
  UniqueFd out(retry_eintr([&] {
    // The file starts as 0600, so other users cannot open it while it is incomplete; the source's
    // bits are set at the end.
    return ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }));
  if (!out) {
    // Someone created the name since we looked: it is theirs, not ours to replace.
    if (errno == EEXIST) return {};
    return os_fail(errno);
  }
  // The error number comes in as an argument because closing and unlinking may overwrite errno.
  auto undo = [&](int error) {
    out.reset();
    ::unlinkat(dir_fd, name, 0);
    return os_fail(error);
  };
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = retry_eintr([&] { return ::read(in.get(), buffer, sizeof buffer); });
    if (n < 0) return undo(errno);
    if (n == 0) break;
    // A write may take fewer bytes than asked: with n = 65536 and 40000 accepted, the next round
    // writes the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = retry_eintr([&] { return ::write(out.get(), buffer + done, n - done); });
      if (w < 0) return undo(errno);
      done += w;
    }
  }
  // Unlike the mode given at creation, fchmod is not narrowed by the umask, so a 0755 script stays
  // 0755.
  if (::fchmod(out.get(), mode) != 0) return undo(errno);
  return {};
}

// Copies the folder open as `source_fd` into the folder open as `target_fd`.
Status copy_tree(int source_fd, int target_fd) {
  // closedir will close the descriptor it was given, so the scan gets its own and `source_fd`
  // stays usable for the lookups below and for the caller.
  int scan_fd =
      retry_eintr([&] { return ::openat(source_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (scan_fd < 0) return os_fail(errno);
  DIR* dir = ::fdopendir(scan_fd);
  if (!dir) {
    int error = errno;
    ::close(scan_fd);
    return os_fail(error);
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};

  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return os_fail(errno);
      break;
    }
    const char* name = entry->d_name;
    if (std::string_view(name) == "." || std::string_view(name) == "..") continue;

    struct stat source_info {};
    // The entry itself is examined, so a link to a folder is not descended into.
    if (::fstatat(source_fd, name, &source_info, AT_SYMLINK_NOFOLLOW) != 0) return os_fail(errno);

    if (S_ISDIR(source_info.st_mode)) {
      // An existing folder is merged into. If the name belongs to a file instead, the open that
      // follows fails.
      if (::mkdirat(target_fd, name, 0777) != 0 && errno != EEXIST) return os_fail(errno);
      // O_NOFOLLOW: a link planted where the folder belongs is refused, never entered.
      UniqueFd child_target(retry_eintr([&] {
        return ::openat(target_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }));
      // A refused link can be reported as ELOOP; it is given the same "not a directory" text as a
      // file in that place.
      if (!child_target) return os_fail(errno == ELOOP ? ENOTDIR : errno);
      UniqueFd child_source(retry_eintr([&] {
        return ::openat(source_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }));
      if (!child_source) return os_fail(errno);
      // Each level keeps its descriptors open until it returns, so deep nesting costs open files
      // as well as stack.
      if (auto status = copy_tree(child_source.get(), child_target.get()); !status) return status;
      continue;
    }

    // Anything at the target name, a dangling link included, stays as it is.
    struct stat target_info {};
    if (::fstatat(target_fd, name, &target_info, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) return os_fail(errno);
    if (auto status = copy_file_into(source_fd, name, target_fd, name); !status) return status;
  }
  return {};
}

}  // namespace

Status copy_missing(const fs::path& source, const fs::path& target) {
  TRY_STATUS(tep_core::ensure_dirs(target));
  UniqueFd target_fd(retry_eintr(
      [&] { return ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!target_fd) return os_fail(errno == ELOOP ? ENOTDIR : errno);
  UniqueFd source_fd(
      retry_eintr([&] { return ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!source_fd) return os_fail(errno);
  return copy_tree(source_fd.get(), target_fd.get());
}

namespace {

// copy_missing into the entry `name` of a folder held open.
Status copy_missing_into(const fs::path& source, int parent_fd, const std::string& name) {
  // `name` must be a single path component, since it is resolved beneath `parent_fd`;
  // install_example passes one of two fixed names.
  if (::mkdirat(parent_fd, name.c_str(), 0777) != 0 && errno != EEXIST) return os_fail(errno);
  UniqueFd target_fd(retry_eintr([&] {
    return ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!target_fd) return os_fail(errno == ELOOP ? ENOTDIR : errno);
  UniqueFd source_fd(
      retry_eintr([&] { return ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!source_fd) return os_fail(errno);
  return copy_tree(source_fd.get(), target_fd.get());
}

}  // namespace

Result<std::string> install_example(const env::Env& env, std::string_view name,
                                    const workspace_files::Folder& directory) {
  // The name becomes part of a resource path, so it must match a known example exactly; something
  // like "../x" stops here.
  if (name != "airway-dexamethasone" && name != "climate-trends") {
    return fail("unknown example: " + echo_cut(name));
  }
  auto source = env.resource("examples/" + std::string(name));
  std::error_code ec;
  if (!source || !fs::is_directory(*source, ec)) return fail("example not bundled in this build");
  if (auto status = copy_missing_into(*source, directory.fd.get(), std::string(name)); !status) {
    return fail("example install failed: " + status.error().message());
  }
  return std::string(name);
}

}  // namespace tep_core::examples
