#pragma once
// The interface's road into the conversation mirror: checking and listing a mirror folder,
// exporting a conversation into it and importing one back.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

Result<Json> sync_check_dir(CommandContext& ctx);
Result<Json> sync_list_mirror(CommandContext& ctx);
Result<Json> sync_import_session(CommandContext& ctx);
Result<Json> sync_export_session(CommandContext& ctx);

inline constexpr std::array kHistoryCommands = {
    CommandEntry{"sync_check_dir", CommandKind::Async, &sync_check_dir},
    CommandEntry{"sync_export_session", CommandKind::Async, &sync_export_session},
    CommandEntry{"sync_import_session", CommandKind::Async, &sync_import_session},
    CommandEntry{"sync_list_mirror", CommandKind::Async, &sync_list_mirror},
};
inline constexpr CommandModule kHistoryModule{kHistoryCommands};

}  // namespace vexa_workbench::commands
