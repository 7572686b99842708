#include "core/projects/registry.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/base/os_error.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/env/layout.hpp"
#include "core/workspace_files/paths.hpp"

namespace tep_core::project {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code error;
  auto canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

// Component-wise comparison: repeated and trailing separators do not count.
std::vector<std::string> parts(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.lexically_normal()) {
    if (part.empty()) continue;
    out.push_back(part.native());
  }
  if (!out.empty() && out.back() == ".") out.pop_back();
  return out;
}

bool is_prefix(const fs::path& root, const fs::path& path) {
  auto a = parts(root), b = parts(path);
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool same_parts(const fs::path& a, const fs::path& b) { return parts(a) == parts(b); }

}  // namespace

std::string sort_key(std::string_view name) {
  // The root locale gives the full default mapping (special casing included), not the
  // rules of the person's language, so the order is the same on every machine.
  return lower_full(to_valid_utf8(name));
}

namespace {

// The folders of {base}/projects, then those of the base folder, in listing order, that
// hold a document: readable ones into `projects`, and when `unreadable` is given, those
// whose document exists but cannot be read, with the reader's sentence.
void scan(const fs::path& base, std::vector<fs::path>& projects,
          std::vector<std::pair<fs::path, std::string>>* unreadable) {
  for (const fs::path& root : {base / "projects", base}) {
    std::error_code error;
    fs::directory_iterator it(root, error);
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      const fs::path candidate = root / it->path().filename();
      std::error_code type_error;
      if (!fs::is_directory(candidate, type_error)) continue;
      if (read_meta(candidate)) {
        projects.push_back(candidate);
      } else if (unreadable) {
        if (auto why = meta_refusal(candidate)) unreadable->emplace_back(candidate, *why);
      }
    }
  }
}

}  // namespace

std::vector<fs::path> project_dirs(const fs::path& base) {
  std::vector<fs::path> out;
  scan(base, out, nullptr);
  return out;
}

Result<std::vector<ProjectInfo>> list_projects(const env::Env& env) {
  const fs::path base = TRY(env::base_workspace_dir(env));
  std::vector<fs::path> folders;
  std::vector<std::pair<fs::path, std::string>> unreadable;
  scan(base, folders, &unreadable);
  std::vector<std::pair<std::string, ProjectInfo>> keyed;
  for (const auto& folder : folders) {
    auto meta = read_meta(folder);
    if (!meta) continue;
    if (meta->source_path) {
      std::error_code error;
      if (!fs::is_directory(fs::path(*meta->source_path), error)) continue;
    }
    auto info = info_of(*meta, folder);
    keyed.emplace_back(sort_key(info.name), std::move(info));
  }
  // Byte order of UTF-8 is code point order, so every name that starts with an ASCII
  // character comes before those that start with anything else.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ProjectInfo> out;
  out.reserve(keyed.size() + unreadable.size());
  for (auto& entry : keyed) out.push_back(std::move(entry.second));
  // A folder whose document cannot be read is shown after the projects, with the reason,
  // instead of vanishing from the list without a word.
  for (auto& [folder, why] : unreadable) {
    ProjectInfo info;
    info.name = to_valid_utf8(folder.filename().native());
    info.path = workspace_files::native_path(canonical_or_none(folder).value_or(folder));
    const bool ended = !why.empty() && why.back() == '.';
    info.unreadable = why + (ended ? "" : ".") +
                      " The folder is not used as a project until its document can be read.";
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<fs::path> project_dir_by_id(const fs::path& base, std::string_view id) {
  for (const auto& folder : project_dirs(base)) {
    auto meta = read_meta(folder);
    if (meta && meta->id == id) return folder;
  }
  return std::nullopt;
}

Result<fs::path> project_folder(const env::Env& env, std::string_view id) {
  const fs::path base = TRY(env::base_workspace_dir(env));
  auto folder = project_dir_by_id(base, id);
  if (!folder) return fail("project not found");
  auto meta = read_meta(*folder);
  if (!meta) return fail("not a project folder");
  return working_folder(*meta, *folder);
}

std::optional<fs::path> find_by_web_workspace(const fs::path& base, std::string_view id) {
  const std::string wanted = to_lower_ascii(id);
  for (const auto& folder : project_dirs(base)) {
    auto meta = read_meta(folder);
    if (meta && meta->web_workspace_id && to_lower_ascii(*meta->web_workspace_id) == wanted)
      return folder;
  }
  return std::nullopt;
}

Result<bool> in_projects(const env::Env& env, const fs::path& path) {
  const fs::path base = TRY(env::base_workspace_dir(env));
  std::error_code error;
  auto projects = fs::canonical(base / "projects", error);
  if (error) return fail(os_error_text(error));
  auto canonical = canonical_or_none(path);
  if (!canonical || !canonical->has_parent_path()) return false;
  return same_parts(canonical->parent_path(), projects);
}

bool same_dir(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

template <class Match>
bool any_working_folder(const env::Env& env, Match match) {
  auto base = env::base_workspace_dir(env);
  if (!base) return false;
  for (const auto& folder : project_dirs(*base)) {
    auto meta = read_meta(folder);
    if (!meta) continue;
    auto canonical = canonical_or_none(working_folder(*meta, folder));
    if (canonical && match(*canonical)) return true;
  }
  return false;
}

}  // namespace

bool is_registered_project_path(const env::Env& env, const fs::path& path) {
  return any_working_folder(env, [&](const fs::path& w) { return same_parts(w, path); });
}

bool is_inside_registered_project(const env::Env& env, const fs::path& path) {
  return any_working_folder(env, [&](const fs::path& w) { return is_prefix(w, path); });
}

std::vector<fs::path> project_workspace_dirs(const fs::path& base) {
  std::vector<fs::path> out;
  for (const auto& folder : project_dirs(base)) {
    auto meta = read_meta(folder);
    if (!meta) continue;
    fs::path working = working_folder(*meta, folder);
    out.push_back(canonical_or_none(working).value_or(working));
  }
  return out;
}

}  // namespace tep_core::project
