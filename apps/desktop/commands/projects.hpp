#pragma once
// The interface's door into the projects subsystem: listing, creating, importing,
// renaming and organising projects, the file operations inside a project, protocol copies
// and opening a project's folder.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

// The commands of projects.cpp and their entries in the command table.
Result<Json> list_projects(CommandContext& ctx);
Result<Json> create_project(CommandContext& ctx);
Result<Json> import_project(CommandContext& ctx);
Result<Json> rename_project(CommandContext& ctx);
Result<Json> set_project_icon(CommandContext& ctx);
Result<Json> set_project_pinned(CommandContext& ctx);
Result<Json> clear_project_moves(CommandContext& ctx);
Result<Json> copy_protocol(CommandContext& ctx);
Result<Json> move_project_entry(CommandContext& ctx);
Result<Json> trash_project_entry(CommandContext& ctx);
Result<Json> create_project_folder(CommandContext& ctx);
Result<Json> import_project_paths(CommandContext& ctx);
Result<Json> open_project_folder(CommandContext& ctx);

inline constexpr std::array kProjectsCommands = {
    CommandEntry{"clear_project_moves", CommandKind::Async, &clear_project_moves},
    CommandEntry{"copy_protocol", CommandKind::Async, &copy_protocol},
    CommandEntry{"create_project", CommandKind::Async, &create_project},
    CommandEntry{"create_project_folder", CommandKind::Async, &create_project_folder},
    CommandEntry{"import_project", CommandKind::Async, &import_project},
    CommandEntry{"import_project_paths", CommandKind::Async, &import_project_paths},
    CommandEntry{"list_projects", CommandKind::Async, &list_projects},
    CommandEntry{"move_project_entry", CommandKind::Async, &move_project_entry},
    CommandEntry{"open_project_folder", CommandKind::Async, &open_project_folder},
    CommandEntry{"rename_project", CommandKind::Async, &rename_project},
    CommandEntry{"set_project_icon", CommandKind::Async, &set_project_icon},
    CommandEntry{"set_project_pinned", CommandKind::Async, &set_project_pinned},
    CommandEntry{"trash_project_entry", CommandKind::Async, &trash_project_entry},
};
inline constexpr CommandModule kProjectsModule{kProjectsCommands};

}  // namespace vexa_workbench::commands
