#include "core/workspace_files/paths.hpp"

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

#include "core/base/text.hpp"
#include "core/runtime/workspace.hpp"
#include "core/workspace_files/seams.hpp"
#include "core/workspace_files/walk.hpp"

namespace tep_core::workspace_files {
namespace fs = std::filesystem;

namespace detail {

int open_beneath(int dirfd, const fs::path& relative, int flags, unsigned mode) {
  if (relative.native().find('\0') != std::string::npos) {
    errno = ENOENT;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* name = relative.empty() ? "." : relative.c_str();
  for (;;) {
    long fd = ::syscall(SYS_openat2, dirfd, name, &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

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

}  // namespace detail

bool hidden_name(std::string_view name) {
  return (!name.empty() && name.front() == '.') || name == "__pycache__" || name == "node_modules";
}

Result<fs::path> scope_root(const env::Env& env, const std::optional<std::string>& scope) {
  if (!scope || *scope == "workspace") return runtime::workspace_dir(env);
  if (*scope == "base") return runtime::base_workspace_dir(env);
  if (*scope == "home") return env::home();
  return fail("unknown root scope: " + *scope);
}

bool is_within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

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
  fs::path rel;
};

Result<Resolved> resolve(const fs::path& root, const fs::path& relative) {
  auto canonical_root = detail::canonical(root);
  if (!canonical_root) return fail("root unavailable: " + canonical_root.error().message());
  fs::path joined = relative.is_absolute() ? relative : *canonical_root / relative;
  auto candidate = detail::canonical(joined);
  if (!candidate) return fail("file not found");
  if (!is_within(*canonical_root, *candidate)) return fail("path escapes the workspace");
  fs::path rel;
  auto p = candidate->begin();
  for (auto r = canonical_root->begin(); r != canonical_root->end(); ++r) ++p;
  for (; p != candidate->end(); ++p) rel /= *p;
  return Resolved{std::move(*canonical_root), std::move(*candidate), std::move(rel)};
}

}  // namespace

Result<fs::path> resolve_under(const fs::path& root, const fs::path& relative) {
  auto r = TRY(resolve(root, relative));
  return std::move(r.path);
}

Result<Opened> open_under(const fs::path& root, const fs::path& relative, int flags,
                          const char* open_error) {
  auto r = TRY(resolve(root, relative));
  UniqueFd root_fd(detail::open_dir_nofollow(r.root));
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

std::optional<std::string> workspace_relative(const fs::path& root, const fs::path& path) {
  auto canonical_path = detail::canonical(path);
  if (!canonical_path) return std::nullopt;
  auto text = relative_text(root, *canonical_path);
  if (!text) return std::nullopt;
  for (char& c : *text)
    if (c == '\\') c = '/';
  return text;
}

Result<std::string> absolute_path(const env::Env& env, std::string_view path,
                                  const std::optional<std::string>& scope) {
  auto mapped = TRY(mapped_path(env, path));
  auto root = TRY(scope_root(env, scope));
  auto resolved = TRY(resolve_under(root, native_path(mapped)));
  return native_path(resolved);
}

Json to_json(const LocalPath& value) {
  Json out = Json::object();
  out["rel"] = value.rel;
  out["is_dir"] = value.is_dir;
  return out;
}

std::optional<LocalPath> locate_local(const fs::path& root, std::string_view cited,
                                      const std::optional<fs::path>& base) {
  fs::path candidate;
  if (cited.size() >= 2 && cited.substr(0, 2) == "~/") {
    candidate = root / fs::path(std::string(cited.substr(2)));
  } else if (fs::path(std::string(cited)).is_absolute()) {
    candidate = fs::path(std::string(cited));
  } else if (base && base->is_absolute()) {
    candidate = *base / fs::path(std::string(cited));
  } else {
    return std::nullopt;
  }
  auto canonical_root = detail::canonical(root);
  auto canonical_candidate = detail::canonical(candidate);
  if (!canonical_root || !canonical_candidate) return std::nullopt;
  auto rel = relative_text(*canonical_root, *canonical_candidate);
  if (!rel || rel->empty()) return std::nullopt;
  struct stat st {};
  bool is_dir = ::stat(canonical_candidate->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return LocalPath{std::move(*rel), is_dir};
}

std::optional<std::string> locate_under(const fs::path& root, std::string_view cited) {
  auto canonical_root = detail::canonical(root);
  if (!canonical_root) return std::nullopt;
  const fs::path text{std::string(cited)};
  if (auto exact = resolve_under(*canonical_root, text)) {
    struct stat st {};
    if (::stat(exact->c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return relative_text(*canonical_root, *exact);
  }
  if (text.is_absolute()) return std::nullopt;
  for (const auto& part : text)
    if (part == "..") return std::nullopt;
  // The last component, skipping a trailing separator the way path parsing does.
  std::string wanted;
  for (const auto& part : text)
    if (!part.empty() && part != ".") wanted = part.native();
  if (wanted.empty() || text.filename() == ".") return std::nullopt;

  UniqueFd root_fd(detail::open_dir_nofollow(*canonical_root));
  if (!root_fd) return std::nullopt;
  std::optional<fs::path> best;
  timespec best_time{};
  walk_files(root_fd.get(), [&](const fs::path& dir_rel, std::string_view name, int dir_fd) {
    if (name != wanted) return;
    struct stat st {};
    timespec t{};
    if (::fstatat(dir_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) t = st.st_mtim;
    bool newer = t.tv_sec > best_time.tv_sec ||
                 (t.tv_sec == best_time.tv_sec && t.tv_nsec > best_time.tv_nsec);
    if (!best || newer) {
      best = dir_rel / std::string(name);
      best_time = t;
    }
  });
  if (!best) return std::nullopt;
  return relative_text(fs::path(), *best);
}

Result<std::optional<std::string>> resolve_artifact(const env::Env& env, std::string_view path) {
  auto mapped = TRY(mapped_path(env, path));
  auto workspace = TRY(runtime::workspace_dir(env));
  return locate_under(workspace, native_path(mapped));
}

}  // namespace tep_core::workspace_files
