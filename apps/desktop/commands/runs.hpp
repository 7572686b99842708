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
// The saved workflows: definitions and runs travel as JSON texts in strings.
Result<Json> workflows_list(CommandContext& ctx);
Result<Json> workflow_read(CommandContext& ctx);
Result<Json> workflow_save(CommandContext& ctx);
Result<Json> workflow_delete(CommandContext& ctx);
Result<Json> workflow_dir(CommandContext& ctx);
Result<Json> workflow_runs(CommandContext& ctx);
Result<Json> workflow_run(CommandContext& ctx);
Result<Json> workflow_save_run(CommandContext& ctx);
Result<Json> workflow_conversation_runs(CommandContext& ctx);
// The window's open-file dialog, then the chosen file copied into the run's input folder;
// null when the person cancels.
Result<Json> workflow_pick_input(CommandContext& ctx);
// A notebook of the base workspace as a saved workflow; answers the workflow id.
Result<Json> workflow_from_notebook(CommandContext& ctx);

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
    CommandEntry{"workflow_conversation_runs", CommandKind::Async, &workflow_conversation_runs},
    CommandEntry{"workflow_delete", CommandKind::Async, &workflow_delete},
    CommandEntry{"workflow_dir", CommandKind::Async, &workflow_dir},
    CommandEntry{"workflow_from_notebook", CommandKind::Async, &workflow_from_notebook},
    CommandEntry{"workflow_pick_input", CommandKind::Async, &workflow_pick_input},
    CommandEntry{"workflow_read", CommandKind::Async, &workflow_read},
    CommandEntry{"workflow_run", CommandKind::Async, &workflow_run},
    CommandEntry{"workflow_runs", CommandKind::Async, &workflow_runs},
    CommandEntry{"workflow_save", CommandKind::Async, &workflow_save},
    CommandEntry{"workflow_save_run", CommandKind::Async, &workflow_save_run},
    CommandEntry{"workflows_list", CommandKind::Async, &workflows_list},
};
inline constexpr CommandModule kRunsModule{kRunsCommands};

}  // namespace vexa_workbench::commands
