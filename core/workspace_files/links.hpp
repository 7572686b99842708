#pragma once
// What the workspace file layer asks of subsystems above it (the library migration
// journal's path mapping, the snapshot worker and the project registry), handed in at
// assembly through `Env::set_links` (tests set their own on their own Env). Every member
// has a safe default:
//
//   mapped_path                   refuses a ".." component, otherwise the path unchanged
//                                 (as if there were no migration journal)
//   request_snapshot              nothing is recorded
//   list_projects                 the base workspace's error when it cannot be had, else none
//   is_inside_registered_project  false
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::workspace_files {

// The defaults of the members below that do more than nothing.
[[nodiscard]] Result<std::filesystem::path> unmapped_path(const env::Env& env,
                                                          std::string_view path);
[[nodiscard]] Result<std::vector<std::string>> no_projects(const env::Env& env);

struct Links {
  // library::mapped_path(env, path).
  std::function<Result<std::filesystem::path>(const env::Env&, std::string_view)> mapped_path =
      unmapped_path;
  // git_snapshot::request_snapshot(folder): hands the folder to the worker, never waits.
  std::function<void(const std::filesystem::path&)> request_snapshot =
      [](const std::filesystem::path&) {};
  // The `path` of every registered project of the base workspace.
  std::function<Result<std::vector<std::string>>(const env::Env&)> list_projects = no_projects;
  // project::is_inside_registered_project(env, canonical path).
  std::function<bool(const env::Env&, const std::filesystem::path&)> is_inside_registered_project =
      [](const env::Env&, const std::filesystem::path&) { return false; };
};

// The shorthands the layer calls.
[[nodiscard]] Result<std::filesystem::path> mapped_path(const env::Env& env, std::string_view path);
void request_snapshot(const env::Env& env, const std::filesystem::path& folder);

}  // namespace tep_core::workspace_files
