#pragma once
// The interface's road into the run records and the runs index: recording a run the
// interface reports, the runs of the active workspace and their logs, the paged run and
// artifact queries, and one file's versions.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

// Records a run with the captured environment, then commits a snapshot of the workspace.
Result<Json> record_run(CommandContext& ctx);
// The runs of the active workspace, newest first.
Result<Json> list_runs(CommandContext& ctx);
// A saved log of the active workspace.
Result<Json> read_run_log(CommandContext& ctx);
Result<Json> query_runs_cmd(CommandContext& ctx);
Result<Json> query_artifacts_cmd(CommandContext& ctx);
Result<Json> artifact_history_cmd(CommandContext& ctx);
Result<Json> artifact_versions_cmd(CommandContext& ctx);
Result<Json> artifact_compare_cmd(CommandContext& ctx);
Result<Json> artifact_snapshot_path_cmd(CommandContext& ctx);
Result<Json> artifact_env_lockfile_cmd(CommandContext& ctx);

inline constexpr std::array kRunsCommands = {
    CommandEntry{"artifact_compare_cmd", CommandKind::Async, &artifact_compare_cmd},
    CommandEntry{"artifact_env_lockfile_cmd", CommandKind::Async, &artifact_env_lockfile_cmd},
    CommandEntry{"artifact_history_cmd", CommandKind::Async, &artifact_history_cmd},
    CommandEntry{"artifact_snapshot_path_cmd", CommandKind::Async, &artifact_snapshot_path_cmd},
    CommandEntry{"artifact_versions_cmd", CommandKind::Async, &artifact_versions_cmd},
    CommandEntry{"list_runs", CommandKind::Async, &list_runs},
    CommandEntry{"query_artifacts_cmd", CommandKind::Async, &query_artifacts_cmd},
    CommandEntry{"query_runs_cmd", CommandKind::Async, &query_runs_cmd},
    CommandEntry{"read_run_log", CommandKind::Async, &read_run_log},
    CommandEntry{"record_run", CommandKind::Async, &record_run},
};
inline constexpr CommandModule kRunsModule{kRunsCommands};

}  // namespace vexa_workbench::commands
