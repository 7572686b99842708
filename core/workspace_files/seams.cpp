/*
 * Holds one process-wide set of replaceable functions and forwards calls to them. Callers copy the
 * set under the mutex and run the function after the lock is released, so a slow one holds up
 * nobody and may itself call back into this layer.
 */
#include "core/workspace_files/seams.hpp"

#include <mutex>

#include "core/env/layout.hpp"

namespace tep_core::workspace_files {
namespace fs = std::filesystem;

namespace {

// Compares whole components: "a/../b" is refused, "a..b" is not.
bool has_parent_component(std::string_view path) {
  for (const auto& part : fs::path(path))
    if (part == "..") return true;
  return false;
}

Seams defaults() {
  Seams s;
  s.mapped_path = [](const env::Env&, std::string_view path) -> Result<fs::path> {
    if (has_parent_component(path)) return fail("Parent traversal is not allowed in library paths");
    return fs::path(path);
  };
  s.request_snapshot = [](const fs::path&) {};
  s.list_projects = [](const env::Env& env) -> Result<std::vector<std::string>> {
    // Called only for its error, which TRY passes on.
    TRY(env::base_workspace_dir(env));
    return std::vector<std::string>{};
  };
  s.is_inside_registered_project = [](const env::Env&, const fs::path&) { return false; };
  return s;
}

std::mutex& seams_mutex() {
  static std::mutex m;
  return m;
}

// Built on first use; callers must hold seams_mutex().
Seams& current() {
  static Seams s = defaults();
  return s;
}

}  // namespace

void install_seams(Seams seams) {
  std::lock_guard lock(seams_mutex());
  Seams& c = current();
  // Skipping empty members keeps every slot callable, so the shorthands below need no check.
  if (seams.mapped_path) c.mapped_path = std::move(seams.mapped_path);
  if (seams.request_snapshot) c.request_snapshot = std::move(seams.request_snapshot);
  if (seams.list_projects) c.list_projects = std::move(seams.list_projects);
  if (seams.is_inside_registered_project)
    c.is_inside_registered_project = std::move(seams.is_inside_registered_project);
}

void reset_seams() {
  std::lock_guard lock(seams_mutex());
  current() = defaults();
}

Seams seams() {
  std::lock_guard lock(seams_mutex());
  return current();
}

Result<fs::path> mapped_path(const env::Env& env, std::string_view path) {
  return seams().mapped_path(env, path);
}

void request_snapshot(const fs::path& folder) { seams().request_snapshot(folder); }

}  // namespace tep_core::workspace_files
