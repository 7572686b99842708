// The provenance commands (`list_provenance`, `record_provenance`, `read_env_lockfile`)
// and the snapshot command (`commit_workspace_snapshot`).
#include "apps/desktop/commands/provenance.hpp"

#include <mutex>

#include "apps/desktop/commands/runtime.hpp"
#include "apps/desktop/commands/workspace_files.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/provenance/capture.hpp"
#include "core/provenance/git_snapshot.hpp"
#include "core/provenance/links.hpp"
#include "core/provenance/snapshot_worker.hpp"
#include "core/provenance/versions.hpp"

namespace vexa_workbench::commands {

namespace fs = std::filesystem;
namespace pv = tep_core::provenance;
namespace gs = tep_core::git_snapshot;

// An error in any step returns at once, so the caller gets the full list or an error, never a part
// of it.
Result<Json> list_provenance(CommandContext& ctx) {
  std::string path = TRY(ctx.string_arg("path"));
  fs::path workspace = TRY(workspace_dir(ctx.app()));
  Json out = Json::array();
  for (const auto& record : TRY(pv::versions_for(workspace, path))) {
    out.push_back(pv::to_json(record));
  }
  return out;
}

// All arguments are read first, so a missing path or tool ends the command before anything is
// probed or written.
Result<Json> record_provenance(CommandContext& ctx) {
  pv::RecordInput input;
  input.path = TRY(ctx.string_arg("path"));
  input.tool = TRY(ctx.string_arg("tool"));
  input.session_id = TRY(ctx.optional_string_arg("sessionId"));
  input.model = TRY(ctx.optional_string_arg("model"));
  auto directory = TRY(ctx.optional_string_arg("directory"));
  input.content = TRY(ctx.optional_string_arg("content"));
  input.diff = TRY(ctx.optional_string_arg("diff"));
  input.log = TRY(ctx.optional_string_arg("log"));

  fs::path workspace;
  // A directory given by the caller decides where the record goes and has to pass the check;
  // without one it goes to the active workspace.
  if (directory) {
    workspace = TRY(checked_directory(ctx.app(), *directory, AllowHome::Yes)).path;
  } else {
    workspace = TRY(workspace_dir(ctx.app()));
  }
  tep_core::env::Env env = app::env_of(ctx.app());
  // The environment is captured before the lock: its children may take seconds.
  auto python = env.links<pv::Links>()->python_bin(env);
  // A file version has no command line to pass on, unlike record_run.
  input.env = pv::capture_env(workspace, env.version(), std::nullopt, python);
  pv::ProvenanceRecord record;
  {
    // Held for the append alone; the commit below runs after its release.
    std::lock_guard lock(env.provenance_lock());
    record = TRY(pv::append_record(workspace, input));
  }
  // No result is checked here: the record is already written, and a failed commit must not turn it
  // into an error.
  gs::commit_best_effort(workspace, "Record " + record.path);
  return pv::to_json(record);
}

Result<Json> read_env_lockfile(CommandContext& ctx) {
  std::string hash = TRY(ctx.string_arg("hash"));
  fs::path workspace = TRY(workspace_dir(ctx.app()));
  return Json(TRY(pv::read_env_lockfile_under(workspace, hash)));
}

Result<Json> commit_workspace_snapshot(CommandContext& ctx) {
  std::string message = TRY(ctx.string_arg("message"));
  // Here the commit is the whole request, so its failure does reach the caller.
  return Json(TRY(gs::commit_workspace_snapshot(app::env_of(ctx.app()), message)));
}

}  // namespace vexa_workbench::commands
