#pragma once
// Helpers of the library commands that other command modules use.
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::commands {

// The commands of library.cpp and their entries in the command table.
Result<Json> export_library(CommandContext& ctx);
Result<Json> export_library_item(CommandContext& ctx);
Result<Json> initialize_library(CommandContext& ctx);
Result<Json> library_item_is_managed(CommandContext& ctx);
Result<Json> library_runtime_request(CommandContext& ctx);
Result<Json> library_set_sync_directory(CommandContext& ctx);
Result<Json> library_status(CommandContext& ctx);

inline constexpr std::array kLibraryCommands = {
    CommandEntry{"export_library", CommandKind::Async, &export_library},
    CommandEntry{"export_library_item", CommandKind::Async, &export_library_item},
    CommandEntry{"initialize_library", CommandKind::Async, &initialize_library},
    CommandEntry{"library_item_is_managed", CommandKind::Async, &library_item_is_managed},
    CommandEntry{"library_runtime_request", CommandKind::Async, &library_runtime_request},
    CommandEntry{"library_set_sync_directory", CommandKind::Async, &library_set_sync_directory},
    CommandEntry{"library_status", CommandKind::Async, &library_status},
};
inline constexpr CommandModule kLibraryModule{kLibraryCommands};

// A library path from the interface as a file: mapped, then resolved under the checked
// "directory" (home allowed) or under the scope "root".
[[nodiscard]] tep_core::Result<std::filesystem::path> source(
    app::AppHandle& app, const std::string& path, const std::optional<std::string>& root,
    const std::optional<std::string>& directory);

// Asks where a copy of the item should go (a folder picker for a folder, a save dialog
// proposing the item's name otherwise) and exports it there. Answers the copy's path,
// nothing when the person cancelled. Blocks on the dialog: never call it on the main thread.
[[nodiscard]] tep_core::Result<std::optional<std::string>> export_path(
    app::AppHandle& app, const std::filesystem::path& item);

}  // namespace vexa_workbench::commands
