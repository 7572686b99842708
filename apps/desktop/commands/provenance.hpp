#pragma once
// The interface's road into the version history and the workspace snapshots.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

// The versions of one file of the active workspace, oldest first.
Result<Json> list_provenance(CommandContext& ctx);
// Records a version written through the interface, with the captured environment, then
// commits a snapshot of the workspace.
Result<Json> record_provenance(CommandContext& ctx);
// The text of an environment lockfile of the active workspace.
Result<Json> read_env_lockfile(CommandContext& ctx);
// Commits the active workspace now with the user's message: true when a commit was made.
Result<Json> commit_workspace_snapshot(CommandContext& ctx);

inline constexpr std::array kProvenanceCommands = {
    CommandEntry{"commit_workspace_snapshot", CommandKind::Async, &commit_workspace_snapshot},
    CommandEntry{"list_provenance", CommandKind::Async, &list_provenance},
    CommandEntry{"read_env_lockfile", CommandKind::Sync, &read_env_lockfile},
    CommandEntry{"record_provenance", CommandKind::Async, &record_provenance},
};
inline constexpr CommandModule kProvenanceModule{kProvenanceCommands};

}  // namespace vexa_workbench::commands
