#pragma once
// Helpers of the library commands that other command modules use.
#include <filesystem>
#include <optional>
#include <string>

#include "apps/desktop/app/app_handle.hpp"
#include "core/base/result.hpp"

namespace vexa_workbench::commands {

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
