/*
 * Turns text from a caller into a path inside a chosen root. A scope name selects the root, the
 * functions that take an Env and a path apply the mapping from `Links` first, and both sides are
 * canonicalised before containment is judged, so links and ".." are resolved by then. When an
 * exact path leads to no regular file, a search by file name may still find one; finding nothing
 * there is an empty optional, not an error.
 */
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
#include "core/env/layout.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/walk.hpp"

namespace tep_core::workspace_files {
namespace fs = std::filesystem;

Result<fs::path> scope_root(const env::Env& env, const std::optional<std::string>& scope) {
  if (!scope || *scope == "workspace") return env::workspace_dir(env);
  if (*scope == "base") return env::base_workspace_dir(env);
  if (*scope == "home") return env::home();
  return fail("unknown root scope: " + echo_cut(*scope));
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
    // A remainder that is itself absolute, as in "~//etc", replaces the root in this join; the
    // containment test below then turns it away.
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
  // The name search ignores the folders of the cited text, so a path that points elsewhere, such
  // as "/other/fig.png", must not match a "fig.png" of this root.
  if (text.is_absolute()) return std::nullopt;
  for (const auto& part : text)
    if (part == "..") return std::nullopt;
  // The last component, skipping a trailing separator the way path parsing does.
  std::string wanted;
  for (const auto& part : text)
    if (!part.empty() && part != ".") wanted = part.native();
  // For "a/b/" the wanted name is "b". Text ending in "/." is refused, although the loop would
  // have yielded the folder name before it.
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
    // The first match is taken even if its time could not be read and stayed 0; after that only a
    // strictly newer one replaces it, so on a tie the match found first stays.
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
  auto workspace = TRY(env::workspace_dir(env));
  return locate_under(workspace, native_path(mapped));
}

}  // namespace tep_core::workspace_files
