#pragma once
// What the runtime's workspace, harness, notes and proxy code asks of subsystems above it
// (the git snapshot worker, the project registry, the engine lifecycle), handed in at
// assembly through `Env::set_links` (tests set their own on their own Env). Every member
// has a safe default:
//
//   migration_phase             the library journal's phase (library::status)
//   watch_workspace             git_snapshot::watch_workspace (a lower layer, called directly)
//   commit_best_effort          git_snapshot::commit_best_effort
//   linked_to_web_workspace     no folder is linked (the projects subsystem links its own)
//   restart_sidecar_if_running  no engine runs: nothing restarted
//
// The journal's path mapping is the workspace file layer's link,
// workspace_files::mapped_path, shared rather than repeated here.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/library/migration_journal.hpp"
#include "core/provenance/snapshot_worker.hpp"

namespace tep_core::runtime {

using library::MigrationPhase;

struct Links {
  // The library migration's phase, or the journal's read error.
  std::function<Result<MigrationPhase>(const env::Env&)> migration_phase =
      [](const env::Env& env) -> Result<MigrationPhase> {
    return TRY(library::status(env)).migration;
  };
  // Makes the folder the one watched for snapshots.
  std::function<void(const std::string&)> watch_workspace = [](const std::string& folder) {
    git_snapshot::watch_workspace(folder);
  };
  // Commits a snapshot of the folder now; a failure is only printed.
  std::function<void(const std::string&, const std::string&)> commit_best_effort =
      [](const std::string& folder, const std::string& message) {
        git_snapshot::commit_best_effort(folder, message);
      };
  // Whether project::read_meta(folder) has a `webWorkspaceId`.
  std::function<bool(const std::filesystem::path&)> linked_to_web_workspace =
      [](const std::filesystem::path&) { return false; };
  // The engine lifecycle's restart_sidecar_if_running: the new engine URL after a
  // restart, nothing when no engine was running, or the restart's error.
  std::function<Result<std::optional<std::string>>(const env::Env&)> restart_sidecar_if_running =
      [](const env::Env&) -> Result<std::optional<std::string>> { return std::nullopt; };
};

}  // namespace tep_core::runtime
