#pragma once
// What the projects subsystem asks of the cloud link of the biome subsystem, which it
// cannot include, and of the git snapshots below it. Handed in at assembly through
// `Env::set_links` (tests set their own on their own Env, and count snapshots with
// fakes). The cloud members default to the road these operations take without a
// signed-in cloud account:
//
//   request_snapshot    git_snapshot::request_snapshot
//   commit              git_snapshot::commit (a folder left unchanged is no error)
//   commit_best_effort  git_snapshot::commit_best_effort
//   mark_imported       git_snapshot::mark_imported
//   link_created        the new project is answered unchanged (no cloud link)
//   join_cloud_now      the imported project is answered unchanged (no cloud link)
//   relink              nothing to move (no link file)
//
// Two members reach subsystems below this one and default to them; they are links only
// so that the crash tests can end a rename between its steps:
//
//   relocate_queue          instruction_queue::relocate_queue
//   follow_moved_workspace  runtime::follow_moved_workspace
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/result.hpp"
#include "core/env/env.hpp"
#include "core/projects/meta.hpp"
#include "core/provenance/git_snapshot.hpp"
#include "core/provenance/snapshot_worker.hpp"

namespace tep_core::project {

Status default_relocate_queue(const env::Env& env, const std::string& from, const std::string& to);
Status default_follow_moved_workspace(const env::Env& env, const std::string& from,
                                      const std::string& to);

struct Links {
  // git_snapshot::request_snapshot(folder): queues a debounced snapshot, never waits.
  std::function<void(const std::filesystem::path&)> request_snapshot =
      [](const std::filesystem::path& folder) { git_snapshot::request_snapshot(folder); };
  // git_snapshot::commit(folder, message).
  std::function<Status(const std::filesystem::path&, const std::string&)> commit =
      [](const std::filesystem::path& folder, const std::string& message) -> Status {
    TRY_STATUS(git_snapshot::commit(folder, message));
    return {};
  };
  // git_snapshot::commit_best_effort(folder, message).
  std::function<void(const std::filesystem::path&, const std::string&)> commit_best_effort =
      [](const std::filesystem::path& folder, const std::string& message) {
        git_snapshot::commit_best_effort(folder, message);
      };
  // git_snapshot::mark_imported(folder): excludes `.tepwork/` from the folder's own git
  // repository, or opts the folder out of snapshots.
  std::function<Status(const std::filesystem::path&)> mark_imported =
      [](const std::filesystem::path& folder) -> Status {
    git_snapshot::mark_imported(folder);
    return {};
  };
  // The cloud part of a creation, run after the local part with the library admission
  // released: reads the cloud switch and the signed-in device, remembers the link and
  // completes it (project::remember_biome, project::link_to_server). Answers the record,
  // with `webWorkspaceId` when it linked, or the error of reading the switch or device.
  std::function<Result<ProjectInfo>(const env::Env&, ProjectInfo)> link_created =
      [](const env::Env&, ProjectInfo info) -> Result<ProjectInfo> { return info; };
  // project::join_cloud_now(env, info) for a newly imported project.
  std::function<Result<ProjectInfo>(const env::Env&, ProjectInfo)> join_cloud_now =
      [](const env::Env&, ProjectInfo info) -> Result<ProjectInfo> { return info; };
  // project::relink(env, id, new folder): the cloud link follows a renamed folder.
  std::function<Status(const env::Env&, const std::string&, const std::filesystem::path&)> relink =
      [](const env::Env&, const std::string&, const std::filesystem::path&) -> Status {
    return {};
  };
  // Moves queued instructions, delegated tasks and task origins from one folder to another.
  std::function<Status(const env::Env&, const std::string&, const std::string&)> relocate_queue =
      default_relocate_queue;
  // Points the active workspace at the new folder when it named the old one.
  std::function<Status(const env::Env&, const std::string&, const std::string&)>
      follow_moved_workspace = default_follow_moved_workspace;
};

}  // namespace tep_core::project
