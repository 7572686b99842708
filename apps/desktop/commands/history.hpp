#pragma once
// The interface's road into the conversation mirror (checking and listing a mirror folder,
// exporting a conversation into it and importing one back) and into the cloud history
// (list, pull, push and forget of the cloud's copies, and the agents' private transcripts).
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

Result<Json> sync_check_dir(CommandContext& ctx);
Result<Json> sync_list_mirror(CommandContext& ctx);
Result<Json> sync_import_session(CommandContext& ctx);
Result<Json> sync_export_session(CommandContext& ctx);
Result<Json> cloud_history_list(CommandContext& ctx);
Result<Json> cloud_history_pull(CommandContext& ctx);
Result<Json> cloud_history_push(CommandContext& ctx);
Result<Json> cloud_history_forget(CommandContext& ctx);
Result<Json> agent_transcript(CommandContext& ctx);

inline constexpr std::array kHistoryCommands = {
    CommandEntry{"agent_transcript", CommandKind::Async, &agent_transcript},
    CommandEntry{"cloud_history_forget", CommandKind::Async, &cloud_history_forget},
    CommandEntry{"cloud_history_list", CommandKind::Async, &cloud_history_list},
    CommandEntry{"cloud_history_pull", CommandKind::Async, &cloud_history_pull},
    CommandEntry{"cloud_history_push", CommandKind::Async, &cloud_history_push},
    CommandEntry{"sync_check_dir", CommandKind::Async, &sync_check_dir},
    CommandEntry{"sync_export_session", CommandKind::Async, &sync_export_session},
    CommandEntry{"sync_import_session", CommandKind::Async, &sync_import_session},
    CommandEntry{"sync_list_mirror", CommandKind::Async, &sync_list_mirror},
};
inline constexpr CommandModule kHistoryModule{kHistoryCommands};

}  // namespace vexa_workbench::commands
