#pragma once
// What the workspace file layer asks of subsystems that are built elsewhere: the library
// migration journal's path mapping, the snapshot worker and the project registry. Each is
// one replaceable function so those subsystems can wire themselves in; until then every
// member has a safe default:
//
//   mapped_path                   refuses a ".." component, otherwise the path unchanged
//                                 (there is no migration journal yet)
//   request_snapshot              nothing is recorded
//   list_projects                 the base workspace's error when it cannot be had, else none
//   is_inside_registered_project  false
//
// install_seams is called once at start-up (and by tests); an empty member keeps what it
// had. Readers take a copy under a mutex, so installing never races a call.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::workspace_files {

struct Seams {
  // library_migration::mapped_path(env, path).
  std::function<Result<std::filesystem::path>(const env::Env&, std::string_view)> mapped_path;
  // git_snapshot::request_snapshot(folder): hands the folder to the worker, never waits.
  std::function<void(const std::filesystem::path&)> request_snapshot;
  // The `path` of every registered project of the base workspace.
  std::function<Result<std::vector<std::string>>(const env::Env&)> list_projects;
  // project::is_inside_registered_project(env, canonical path).
  std::function<bool(const env::Env&, const std::filesystem::path&)> is_inside_registered_project;
};

void install_seams(Seams seams);
void reset_seams();
Seams seams();

// The shorthands the layer calls.
[[nodiscard]] Result<std::filesystem::path> mapped_path(const env::Env& env, std::string_view path);
void request_snapshot(const std::filesystem::path& folder);

}  // namespace tep_core::workspace_files
