/*
 * Reaches the subsystems above this layer through the `Links` that the Env carries, and supplies
 * the fallback functions that two of its members start with.
 */
#include "core/workspace_files/links.hpp"

#include "core/env/layout.hpp"

namespace tep_core::workspace_files {

namespace fs = std::filesystem;

namespace {

bool has_parent_component(std::string_view path) {
  // Whole components are compared, so "a/../b" is refused while a name such as "a..b" passes.
  for (const auto& part : fs::path(path))
    if (part == "..") return true;
  return false;
}

}  // namespace

Result<fs::path> unmapped_path(const env::Env&, std::string_view path) {
  if (has_parent_component(path)) return fail("Parent traversal is not allowed in library paths");
  return fs::path(path);
}

Result<std::vector<std::string>> no_projects(const env::Env& env) {
  TRY(env::base_workspace_dir(env));
  return std::vector<std::string>{};
}

Result<fs::path> mapped_path(const env::Env& env, std::string_view path) {
  return env.links<Links>()->mapped_path(env, path);
}

void request_snapshot(const env::Env& env, const fs::path& folder) {
  env.links<Links>()->request_snapshot(folder);
}

}  // namespace tep_core::workspace_files
