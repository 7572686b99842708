#include "core/runtime/seams.hpp"

#include <mutex>

#include "core/base/files.hpp"
#include "core/base/json.hpp"

namespace tep_core::runtime {

namespace fs = std::filesystem;

namespace {

bool default_linked_to_web_workspace(const fs::path& folder) {
  auto text = read_whole_file(folder / ".tepwork" / "project.json").value_or(std::nullopt);
  if (!text) return false;
  auto meta = json::parse(*text);
  if (!meta || !meta->is_object()) return false;
  auto it = meta->find("webWorkspaceId");
  return it != meta->end() && it->is_string();
}

RuntimeSeams defaults() {
  RuntimeSeams s;
  s.migration_phase = [](const env::Env&) -> Result<MigrationPhase> {
    return MigrationPhase::NotNeeded;
  };
  s.watch_workspace = [](const std::string&) {};
  s.commit_best_effort = [](const std::string&, const std::string&) {};
  s.linked_to_web_workspace = default_linked_to_web_workspace;
  s.restart_sidecar_if_running = [](const env::Env&) -> Result<std::optional<std::string>> {
    return std::nullopt;
  };
  return s;
}

std::mutex& seams_mutex() {
  static std::mutex m;
  return m;
}

RuntimeSeams& current() {
  static RuntimeSeams s = defaults();
  return s;
}

}  // namespace

void install_seams(RuntimeSeams seams) {
  std::lock_guard lock(seams_mutex());
  RuntimeSeams& s = current();
  if (seams.migration_phase) s.migration_phase = std::move(seams.migration_phase);
  if (seams.watch_workspace) s.watch_workspace = std::move(seams.watch_workspace);
  if (seams.commit_best_effort) s.commit_best_effort = std::move(seams.commit_best_effort);
  if (seams.linked_to_web_workspace)
    s.linked_to_web_workspace = std::move(seams.linked_to_web_workspace);
  if (seams.restart_sidecar_if_running)
    s.restart_sidecar_if_running = std::move(seams.restart_sidecar_if_running);
}

void reset_seams() {
  std::lock_guard lock(seams_mutex());
  current() = defaults();
}

RuntimeSeams seams() {
  std::lock_guard lock(seams_mutex());
  return current();
}

}  // namespace tep_core::runtime
