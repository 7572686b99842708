#pragma once
// The project registry: which folders of the base workspace are projects, in name order,
// where a project's files are, and whether a path is or lies inside a project.
//
// Nothing is cached. Every query scans {base}/projects and the base folder itself (one
// level deep, links to folders followed) and reads each candidate's document anew, so a
// change by any writer, in any process, is seen by the next query.
//
// Stateless: any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/projects/meta.hpp"

namespace tep_core::project {

// The project folders under a base folder: those of {base}/projects, then those of the
// base folder, each in listing order.
std::vector<std::filesystem::path> project_dirs(const std::filesystem::path& base);
// Every listed project, sorted by the Unicode lower-case form of its name, then a record
// marked `unreadable` for each folder whose document exists but cannot be read (callers
// that look for projects skip those).
[[nodiscard]] Result<std::vector<ProjectInfo>> list_projects(const env::Env& env);
// The working folder of the project with this id ("project not found", "not a project
// folder").
[[nodiscard]] Result<std::filesystem::path> project_folder(const env::Env& env,
                                                           std::string_view id);
// The project folder (not the working folder) of the first project with this id.
std::optional<std::filesystem::path> project_dir_by_id(const std::filesystem::path& base,
                                                       std::string_view id);
// The project folder of the first project whose `webWorkspaceId` equals `id`, ignoring
// the case of ASCII letters.
std::optional<std::filesystem::path> find_by_web_workspace(const std::filesystem::path& base,
                                                           std::string_view id);
// Whether the canonical path lies directly inside the canonical {base}/projects.
[[nodiscard]] Result<bool> in_projects(const env::Env& env, const std::filesystem::path& path);
// Whether both paths name the same object (final links not followed).
bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether a canonical path is (or lies inside) the canonical working folder of a project.
bool is_registered_project_path(const env::Env& env, const std::filesystem::path& path);
bool is_inside_registered_project(const env::Env& env, const std::filesystem::path& path);
// The working folders of all projects, canonical where possible, missing ones included.
std::vector<std::filesystem::path> project_workspace_dirs(const std::filesystem::path& base);

// The key the list is sorted by: the full Unicode lower-case mapping of the name, as
// UTF-8 (invalid bytes replaced).
std::string sort_key(std::string_view name);

}  // namespace tep_core::project
