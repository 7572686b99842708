#pragma once
// What the runtime's workspace, harness and notes code asks of subsystems that live
// elsewhere (the git snapshot worker, the project registry, the library migration
// journal, the engine lifecycle). Each call goes through one replaceable function so
// that those subsystems can be wired in when they exist; until then every member has a
// safe default. (The journal's path mapping is the workspace file layer's seam,
// workspace_files::mapped_path, shared rather than repeated here.)
//
//   migration_phase          no journal: NotNeeded
//   watch_workspace          nothing is watched
//   commit_best_effort       nothing is committed
//   linked_to_web_workspace  reads `webWorkspaceId` from .tepwork/project.json
//   restart_sidecar_if_running  no engine runs: nothing restarted
//
// install_seams is called once at start-up (and by tests); a null member keeps its
// default. Readers take a copy under a mutex, so installing never races a call.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::runtime {

// The phase of the library relocation journal.
enum class MigrationPhase {
  NotNeeded,
  Prepared,
  Copied,
  Rebound,
  Verified,
  Complete,
  RecoveryRequired
};

struct RuntimeSeams {
  // library_migration::status(env).migration, or the journal's read error.
  std::function<Result<MigrationPhase>(const env::Env&)> migration_phase;
  // git_snapshot::watch_workspace(folder text).
  std::function<void(const std::string&)> watch_workspace;
  // git_snapshot::commit_best_effort(folder text, message).
  std::function<void(const std::string&, const std::string&)> commit_best_effort;
  // Whether project::read_meta(folder) has a `webWorkspaceId`.
  std::function<bool(const std::filesystem::path&)> linked_to_web_workspace;
  // The engine lifecycle's restart_sidecar_if_running: the new engine URL after a
  // restart, nothing when no engine was running, or the restart's error.
  std::function<Result<std::optional<std::string>>(const env::Env&)> restart_sidecar_if_running;
};

// Replaces the members that are set; the others keep what they had.
void install_seams(RuntimeSeams seams);
// Puts every member back to its default (for tests).
void reset_seams();
// The current set, with every member callable.
RuntimeSeams seams();

}  // namespace tep_core::runtime
