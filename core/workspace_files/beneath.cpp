// The kernel-enforced containment primitives of the layer: canonical resolution under a
// root, opening beneath a root descriptor, and creating a write target's folders one at a
// time. They depend on nothing but the operating system, so the fuzzer builds them alone.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/workspace_files/paths.hpp"
#include "core/workspace_files/writes.hpp"

namespace tep_core::workspace_files {
namespace fs = std::filesystem;

namespace detail {

int open_beneath(int dirfd, const fs::path& relative, int flags, unsigned mode) {
  // c_str() ends at the first NUL, so such a path would open a different, shorter name; it is
  // reported as not found instead.
  if (relative.native().find('\0') != std::string::npos) {
    errno = ENOENT;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  // The kernel refuses the open if any step leaves dirfd or passes through a symbolic link, so a
  // folder swapped for a link after the caller's checks cannot redirect it.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // An empty path means the folder itself, which has to be spelled "." because openat2 does not
  // accept an empty name.
  const char* name = relative.empty() ? "." : relative.c_str();
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, name, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// Expects a path that is already canonical, since a link in any component makes the open fail. The
// O_PATH descriptor cannot list or read the folder; it serves as the starting point for later
// opens.
int open_dir_nofollow(const fs::path& absolute) {
  if (absolute.native().find('\0') != std::string::npos) {
    errno = ENOENT;
    return -1;
  }
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, AT_FDCWD, absolute.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// The path must exist, because realpath resolves every component. On failure the raw errno goes to
// error, when given, beside the message in the result.
Result<fs::path> canonical(const fs::path& path, int* error) {
  int err = 0;
  if (path.empty() || path.native().find('\0') != std::string::npos) {
    err = ENOENT;
  } else if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    fs::path out(resolved);
    std::free(resolved);
    return out;
  } else {
    err = errno;
  }
  if (error) *error = err;
  return fail(os_error_text(err));
}

// The components of a path the way path parsing sees them: repeated and trailing
// separators vanish, a "." vanishes unless it opens the path, a leading "/" is kept.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& name = part.native();
    if (name.empty()) continue;
    // "./a/./b/" gives ".", "a" and "b"; ".." is kept for the caller to handle.
    if (name == "." && !out.empty()) continue;
    out.push_back(name);
  }
  return out;
}

}  // namespace detail

bool hidden_name(std::string_view name) {
  return (!name.empty() && name.front() == '.') || name == "__pycache__" || name == "node_modules";
}

// Compares whole components without touching the disk: below "/a/b" the path "/a/b/c" gives "c",
// "/a/bc" gives nullopt, and the root itself gives an empty text.
std::optional<std::string> relative_text(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue;
    if (p == path.end() || *r != *p) return std::nullopt;
    ++p;
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty()) continue;
    if (!out.empty()) out += '/';
    out += to_valid_utf8(p->native());
  }
  return out;
}

namespace {

// The canonical root, the canonical candidate, and the candidate below the root.
struct Resolved {
  fs::path root;
  fs::path path;
  // Empty when the candidate is the root itself; open_beneath then opens the root folder.
  fs::path rel;
};

Result<Resolved> resolve_from(fs::path canonical_root, const fs::path& relative) {
  // An absolute path is accepted if it resolves inside the root. Links and ".." are settled by the
  // resolution that follows, before containment is tested.
  fs::path joined = relative.is_absolute() ? relative : canonical_root / relative;
  auto candidate = detail::canonical(joined);
  if (!candidate) return fail("file not found");
  if (!lies_within(*candidate, canonical_root)) return fail("path escapes the workspace");
  fs::path rel;
  auto p = candidate->begin();
  // Containment is established, so the candidate begins with the root's components and they can be
  // skipped by count. For root "/w/ws" and candidate "/w/ws/a/b.txt" three are skipped ("/", "w",
  // "ws") and "a/b.txt" remains.
  for (auto r = canonical_root.begin(); r != canonical_root.end(); ++r) ++p;
  for (; p != candidate->end(); ++p) rel /= *p;
  return Resolved{std::move(canonical_root), std::move(*candidate), std::move(rel)};
}

Result<Resolved> resolve(const fs::path& root, const fs::path& relative) {
  auto canonical_root = detail::canonical(root);
  if (!canonical_root) return fail("root unavailable: " + canonical_root.error().message());
  return resolve_from(std::move(*canonical_root), relative);
}

// Where a held folder is now. The kernel's name for the descriptor is the folder's
// current path; the open beneath the descriptor is what keeps the use inside, this only
// turns the caller's path into one relative to it.
Result<fs::path> current_path(const Folder& folder) {
  // If the held folder was renamed from "/w/a" to "/w/b", this answers "/w/b".
  auto now = detail::canonical("/proc/self/fd/" + std::to_string(folder.fd.get()));
  if (!now) return fail("root unavailable: " + now.error().message());
  return std::move(*now);
}

}  // namespace

Result<fs::path> resolve_under(const fs::path& root, const fs::path& relative) {
  auto r = TRY(resolve(root, relative));
  return std::move(r.path);
}

Result<Folder> open_folder(const fs::path& directory) {
  auto canonical_dir = detail::canonical(directory);
  if (!canonical_dir) return fail("root unavailable: " + canonical_dir.error().message());
  UniqueFd fd(detail::open_dir_nofollow(*canonical_dir));
  if (!fd) return fail("root unavailable: " + os_error_text(errno));
  return Folder{std::move(fd), std::move(*canonical_dir)};
}

// Resolves the path first, then opens the link-free result beneath the held descriptor, so a
// change between the two steps makes the open fail rather than lead outside. Without open_error a
// failed open reads "file not found"; with it, the text becomes the prefix of the system's
// message.
Result<Opened> open_under(const Folder& root, const fs::path& relative, int flags,
                          const char* open_error) {
  auto r = TRY(resolve_from(TRY(current_path(root)), relative));
  UniqueFd fd(detail::open_beneath(root.fd.get(), r.rel, flags));
  if (!fd) {
    if (open_error) return fail(std::string(open_error) + os_error_text(errno));
    return fail("file not found");
  }
  return Opened{std::move(fd), std::move(r.path), std::move(r.root), std::move(r.rel)};
}

Result<Opened> open_under(const fs::path& root, const fs::path& relative, int flags,
                          const char* open_error) {
  auto r = TRY(resolve(root, relative));
  UniqueFd root_fd(detail::open_dir_nofollow(r.root));
  // errno is saved at once because later calls may change it; it is reported only if the root
  // itself could not be opened.
  int err = errno;
  UniqueFd fd;
  if (root_fd) {
    fd.reset(detail::open_beneath(root_fd.get(), r.rel, flags));
    err = errno;
  }
  if (!fd) {
    if (open_error) return fail(std::string(open_error) + os_error_text(err));
    return fail("file not found");
  }
  return Opened{std::move(fd), std::move(r.path), std::move(r.root), std::move(r.rel)};
}

// A check of the text alone, which returns the path unchanged. "a/./b" and "a/b/" pass, while
// "./a", "a/../b" and anything with a root are refused.
Result<fs::path> plain_relative(const fs::path& path) {
  const auto refuse = [] { return fail("path must be a plain workspace-relative path"); };
  if (path.empty() || path.has_root_path()) return refuse();
  bool first = true;
  for (const auto& part : path) {
    const auto& name = part.native();
    if (name.empty() || (name == "." && !first)) {
      first = false;
      continue;
    }
    if (name == "." || name == "..") return refuse();
    first = false;
  }
  return path;
}

std::string native_path(const fs::path& path) { return to_valid_utf8(path.native()); }

// Only path is resolved here, so root must already be canonical or the component comparison finds
// no match.
std::optional<std::string> workspace_relative(const fs::path& root, const fs::path& path) {
  auto canonical_path = detail::canonical(path);
  if (!canonical_path) return std::nullopt;
  auto text = relative_text(root, *canonical_path);
  if (!text) return std::nullopt;
  for (char& c : *text)
    if (c == '\\') c = '/';
  return text;
}

// Walks to the target's parent one component at a time, creating missing folders and holding a
// descriptor for the current one. The root must exist beforehand, and the target's own name is
// dropped without being looked at.
Result<ParentDir> open_write_parent(const fs::path& root, const fs::path& relative) {
  const auto outside = [] { return fail("write parent is outside the workspace"); };
  const auto not_real = [] { return fail("write parent must be a real workspace directory"); };
  if (relative.native().find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  int error = 0;
  auto canonical_root = detail::canonical(root, &error);
  if (!canonical_root) return fail(canonical_root.error());
  UniqueFd root_fd(detail::open_dir_nofollow(*canonical_root));
  if (!root_fd) return fail(os_error_text(errno));

  auto parts = detail::components(relative);
  if (!parts.empty()) parts.pop_back();  // the target's own name
  std::vector<std::string> below;        // the current folder, below the root
  UniqueFd current(::dup(root_fd.get()));
  if (!current) return fail(os_error_text(errno));
  for (const auto& part : parts) {
    if (part == "/") return outside();
    if (part == ".") continue;
    if (part == "..") {
      if (below.empty()) return outside();
      below.pop_back();
      fs::path rel;
      for (const auto& b : below) rel /= b;
      // Going up reopens the shortened path from the root, because opening ".." beneath the
      // current folder would be refused. In "a/../b/f.txt" folder a is created, the walk returns
      // to the root, and b becomes the parent.
      current.reset(detail::open_beneath(root_fd.get(), rel, O_PATH | O_DIRECTORY));
      if (!current) return fail(os_error_text(errno));
      continue;
    }
    struct stat st {};
    if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return fail(os_error_text(errno));
      // EEXIST means that something took the name after the look-up, so the second look-up decides
      // whether it is a real folder.
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return fail(os_error_text(errno));
      if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(os_error_text(errno));
    }
    if (!S_ISDIR(st.st_mode)) return not_real();
    UniqueFd next(detail::open_beneath(current.get(), part, O_PATH | O_DIRECTORY));
    if (!next) {
      // Swapped for a link or a file since the look-up.
      if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) return not_real();
      return fail(os_error_text(errno));
    }
    current = std::move(next);
    below.push_back(part);
  }
  fs::path path = *canonical_root;
  for (const auto& b : below) path /= b;
  return ParentDir{std::move(current), std::move(path)};
}

// Creates missing folders just as open_write_parent does, but the descriptor closes on return and
// only the path remains.
Result<fs::path> write_parent(const fs::path& root, const fs::path& relative) {
  auto parent = TRY(open_write_parent(root, relative));
  return std::move(parent.path);
}

}  // namespace tep_core::workspace_files
