// The run commands (`record_run`, `list_runs`, `read_run_log`), the runs index queries
// (`query_runs_cmd`, `query_artifacts_cmd`) and the version commands of one file
// (`artifact_*_cmd`). The work is done by core/runs; the gateway calls the same functions.
#include "apps/desktop/commands/runs.hpp"

#include <fmt/core.h>

#include <limits>
#include <mutex>

#include "apps/desktop/commands/runtime.hpp"
#include "apps/desktop/commands/workspace_files.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/base/strict_reader.hpp"
#include "core/provenance/capture.hpp"
#include "core/provenance/links.hpp"
#include "core/provenance/snapshot_worker.hpp"
#include "core/runs/notebook.hpp"
#include "core/runs/queries.hpp"
#include "core/runs/recording.hpp"
#include "core/runs/workflows.hpp"

namespace vexa_workbench::commands {

namespace fs = std::filesystem;
namespace pv = tep_core::provenance;
namespace rn = tep_core::runs;
namespace wf = tep_core::runs::workflows;
namespace strict = tep_core::strict;

namespace {

// The dispatcher's wording for an argument of the wrong shape.
tep_core::Error argument_error(const CommandContext& ctx, const std::string& key,
                               const std::string& problem) {
  return tep_core::Error(
      fmt::format("invalid args `{}` for command `{}`: {}", key, ctx.command(), problem));
}

// Missing and null both give an empty optional; 5 gives 5; -1, 1.5 and "5" are argument errors.
Result<std::optional<std::uint64_t>> optional_u64_arg(CommandContext& ctx, const std::string& key) {
  auto value = TRY(ctx.optional_any_arg(key));
  if (!value || value->is_null()) return std::optional<std::uint64_t>{};
  // A Json made from a C++ int is stored as signed even when it is positive, so both kinds are
  // accepted. The unsigned test comes first: a value above the signed 64-bit range must not be
  // read as int64, where it could look negative.
  if (value->is_number_unsigned() ||
      (value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
    return std::optional<std::uint64_t>{value->get<std::uint64_t>()};
  }
  return tep_core::fail(argument_error(ctx, key, "expected a non-negative integer"));
}

// The range is tested before the cast, which would otherwise wrap: 4294967296 would become 0 and
// pass for a valid number.
Result<std::uint32_t> u32_arg(CommandContext& ctx, const std::string& key) {
  std::uint64_t value = TRY(ctx.uint_arg(key));
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    return tep_core::fail(argument_error(ctx, key, "expected an integer from 0 to 4294967295"));
  }
  return static_cast<std::uint32_t>(value);
}

// A request record read by the strict reader; a refusal is an argument error, so the
// command never runs.
template <class T, class Reader>
Result<T> query_arg(CommandContext& ctx, Reader read) {
  // Kept in a local so the JSON stays alive while the reader walks it.
  const Json raw = TRY(ctx.any_arg("query"));
  auto query = read(strict::from_json(raw));
  // A limit of -1, for example, answers "invalid args `query` for command `query_runs_cmd`: "
  // followed by the reader's own message.
  if (!query) return tep_core::fail(argument_error(ctx, "query", query.error().message()));
  return std::move(*query);
}

// Each text stays one JSON string and isn't parsed, so the caller gets it back character for
// character.
Json texts_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

Json runs_json(const std::vector<rn::RunRecord>& runs) {
  // Starts as an array so that no runs gives [] and not null.
  Json out = Json::array();
  for (const auto& run : runs) out.push_back(rn::to_json(run));
  return out;
}

}  // namespace

// The order matters: arguments, then the workspace, then the slow capture, then the locked write,
// then the commit. A refusal in the first two steps leaves nothing behind.
Result<Json> record_run(CommandContext& ctx) {
  rn::RunInput input;
  input.command = TRY(ctx.string_arg("command"));
  input.log = TRY(ctx.optional_string_arg("log"));
  // Both times are optional, in milliseconds; a run without an end is recorded without a duration.
  input.started_ms = TRY(optional_u64_arg(ctx, "startedAt"));
  input.ended_ms = TRY(optional_u64_arg(ctx, "endedAt"));
  input.status = TRY(ctx.string_arg("status"));
  input.surface = TRY(ctx.optional_string_arg("surface"));
  input.session_id = TRY(ctx.optional_string_arg("sessionId"));
  input.model = TRY(ctx.optional_string_arg("model"));
  auto directory = TRY(ctx.optional_string_arg("directory"));

  fs::path workspace;
  // A given directory is checked and replaces the active workspace; a refused one ends the command
  // instead of falling back to it.
  if (directory) {
    workspace = TRY(checked_directory(ctx.app(), *directory, AllowHome::Yes)).path;
  } else {
    workspace = TRY(workspace_dir(ctx.app()));
  }
  tep_core::env::Env env = app::env_of(ctx.app());
  // The environment is captured before the locks: its children may take seconds.
  auto python = env.links<pv::Links>()->python_bin(env);
  // The command line goes along with the capture, where record_provenance has none to give.
  input.env = pv::capture_env(workspace, env.version(), input.command, python);
  rn::RunRecord record;
  {
    // Two locks, the run lock first. Code that takes both has to keep this order, or two threads
    // could each hold one and wait for the other.
    std::lock_guard run_lock(env.run_lock());
    std::lock_guard provenance_lock(env.provenance_lock());
    record = TRY(rn::record_run_inner(workspace, input));
  }
  // Runs after both locks are released, and its outcome isn't checked: the run is already recorded
  // and stays so without a snapshot.
  tep_core::git_snapshot::commit_best_effort(workspace, "Record run " + record.run_id);
  return rn::to_json(record);
}

Result<Json> list_runs(CommandContext& ctx) {
  return runs_json(TRY(rn::list_runs(app::env_of(ctx.app()))));
}

Result<Json> read_run_log(CommandContext& ctx) {
  std::string hash = TRY(ctx.string_arg("hash"));
  // The hash is passed on as it came; a malformed one such as "../x" is refused by the call
  // itself.
  return Json(TRY(rn::read_run_log(app::env_of(ctx.app()), hash)));
}

Result<Json> query_runs_cmd(CommandContext& ctx) {
  auto query = TRY((query_arg<rn::RunQuery>(
      ctx, [](const strict::Node& node) { return rn::read_run_query(node); })));
  return rn::to_json(TRY(rn::query_runs_cmd(app::env_of(ctx.app()), query)));
}

Result<Json> query_artifacts_cmd(CommandContext& ctx) {
  auto query = TRY((query_arg<rn::ArtifactQuery>(
      ctx, [](const strict::Node& node) { return rn::read_artifact_query(node); })));
  // The query is moved because it isn't used again here.
  return rn::to_json(TRY(rn::query_artifacts_cmd(app::env_of(ctx.app()), std::move(query))));
}

// The caller names the workspace, unlike list_provenance, which takes the active one. Both use the
// same record form for their answers.
Result<Json> artifact_history_cmd(CommandContext& ctx) {
  std::string workspace = TRY(ctx.string_arg("workspace"));
  std::string path = TRY(ctx.string_arg("path"));
  Json out = Json::array();
  for (const auto& record :
       TRY(rn::artifact_history_cmd(app::env_of(ctx.app()), workspace, path))) {
    out.push_back(pv::to_json(record));
  }
  return out;
}

// Answers the version form of core/runs, not the provenance records that artifact_history_cmd
// gives.
Result<Json> artifact_versions_cmd(CommandContext& ctx) {
  std::string workspace = TRY(ctx.string_arg("workspace"));
  std::string path = TRY(ctx.string_arg("path"));
  Json out = Json::array();
  for (const auto& version :
       TRY(rn::artifact_versions_cmd(app::env_of(ctx.app()), workspace, path))) {
    out.push_back(rn::to_json(version));
  }
  return out;
}

Result<Json> artifact_compare_cmd(CommandContext& ctx) {
  std::string workspace = TRY(ctx.string_arg("workspace"));
  std::string path = TRY(ctx.string_arg("path"));
  // Read as 32 bits with a range check, so a number too large is an error and never wraps round to
  // another existing version.
  std::uint32_t version = TRY(u32_arg(ctx, "version"));
  return Json(TRY(rn::artifact_compare_cmd(app::env_of(ctx.app()), workspace, path, version)));
}

Result<Json> artifact_snapshot_path_cmd(CommandContext& ctx) {
  std::string workspace = TRY(ctx.string_arg("workspace"));
  std::string path = TRY(ctx.string_arg("path"));
  std::uint32_t version = TRY(u32_arg(ctx, "version"));
  return Json(
      TRY(rn::artifact_snapshot_path_cmd(app::env_of(ctx.app()), workspace, path, version)));
}

Result<Json> artifact_env_lockfile_cmd(CommandContext& ctx) {
  std::string workspace = TRY(ctx.string_arg("workspace"));
  std::string hash = TRY(ctx.string_arg("hash"));
  return Json(TRY(rn::artifact_env_lockfile_cmd(app::env_of(ctx.app()), workspace, hash)));
}

Result<Json> workflows_list(CommandContext& ctx) {
  return texts_json(TRY(wf::list(app::env_of(ctx.app()))));
}

Result<Json> workflow_read(CommandContext& ctx) {
  std::string id = TRY(ctx.string_arg("id"));
  return Json(TRY(wf::read(app::env_of(ctx.app()), id)));
}

// The definition travels as text in both directions. The answer is the path of the workflow's own
// folder.
Result<Json> workflow_save(CommandContext& ctx) {
  std::string id = TRY(ctx.string_arg("id"));
  std::string json = TRY(ctx.string_arg("json"));
  return Json(TRY(wf::save(app::env_of(ctx.app()), id, json)));
}

Result<Json> workflow_delete(CommandContext& ctx) {
  std::string id = TRY(ctx.string_arg("id"));
  // The removal has no value to hand back, so null stands for success.
  TRY_STATUS(wf::remove(app::env_of(ctx.app()), id));
  return Json(nullptr);
}

// Answers the "files" folder inside the workflow, one level below the path that workflow_save
// returns.
Result<Json> workflow_dir(CommandContext& ctx) {
  std::string id = TRY(ctx.string_arg("id"));
  return Json(TRY(wf::dir(app::env_of(ctx.app()), id)));
}

Result<Json> workflow_runs(CommandContext& ctx) {
  std::string id = TRY(ctx.string_arg("id"));
  // Required: leaving it out is an argument error, and 0 gives an empty list rather than all runs.
  std::uint64_t limit = TRY(ctx.uint_arg("limit"));
  return texts_json(TRY(wf::runs(app::env_of(ctx.app()), id, limit)));
}

Result<Json> workflow_run(CommandContext& ctx) {
  std::string id = TRY(ctx.string_arg("id"));
  std::string run_id = TRY(ctx.string_arg("runId"));
  auto text = TRY(wf::run(app::env_of(ctx.app()), id, run_id));
  // An unknown run is null and not an error, so a caller can tell "no such run" from a run that
  // couldn't be read.
  return text ? Json(*text) : Json(nullptr);
}

Result<Json> workflow_save_run(CommandContext& ctx) {
  std::string id = TRY(ctx.string_arg("id"));
  std::string run_id = TRY(ctx.string_arg("runId"));
  std::string json = TRY(ctx.string_arg("json"));
  TRY_STATUS(wf::save_run(app::env_of(ctx.app()), id, run_id, json));
  return Json(nullptr);
}

// Needs no workflow id: runs are matched by the session stored in them.
Result<Json> workflow_conversation_runs(CommandContext& ctx) {
  std::string session_id = TRY(ctx.string_arg("sessionId"));
  return texts_json(TRY(wf::conversation_runs(app::env_of(ctx.app()), session_id)));
}

Result<Json> workflow_pick_input(CommandContext& ctx) {
  std::string id = TRY(ctx.string_arg("id"));
  std::string run_id = TRY(ctx.string_arg("runId"));
  // Tested before shell() is used, so an app without a window answers a plain error.
  if (!ctx.app().has_shell())
    return tep_core::fail("File dialogs are not available in this window.");
  // The shell's open dialog for one file; the ids are checked only once it was chosen.
  auto chosen = TRY(ctx.app().shell().open_file_dialog());
  // A cancel ends here: nothing is copied, and even a malformed id goes unnoticed.
  if (!chosen) return Json(nullptr);
  // Answers the path of the copy relative to the workflow's "files" folder, as in runs/<run
  // id>/in.csv.
  return Json(TRY(wf::import_input(app::env_of(ctx.app()), id, run_id, *chosen)));
}

Result<Json> workflow_from_notebook(CommandContext& ctx) {
  std::string path = TRY(ctx.string_arg("path"));
  return Json(TRY(wf::from_notebook(app::env_of(ctx.app()), path)));
}

}  // namespace vexa_workbench::commands
