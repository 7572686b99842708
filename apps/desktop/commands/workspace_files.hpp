#pragma once
// Helpers of the workspace file commands that other command modules use to turn
// interface input into a folder.
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/base/result.hpp"
#include "core/platform/launcher.hpp"
#include "core/workspace_files/paths.hpp"

namespace vexa_workbench::commands {

// What the file commands hand to the desktop, given through `Env::set_links` (tests give
// a FakeLauncher). Default: the system's launcher.
struct WorkspaceFileCommandLinks {
  std::shared_ptr<tep_core::platform::Launcher> launcher = tep_core::platform::system_launcher();
};

// The commands of workspace_files.cpp and their entries in the command table.
Result<Json> absolute_path(CommandContext& ctx);
Result<Json> add_binary_to_workspace(CommandContext& ctx);
Result<Json> add_files_to_workspace(CommandContext& ctx);
Result<Json> add_paths_to_workspace(CommandContext& ctx);
Result<Json> add_text_to_workspace(CommandContext& ctx);
Result<Json> discard_workspace_file(CommandContext& ctx);
Result<Json> list_dir(CommandContext& ctx);
Result<Json> list_notebooks(CommandContext& ctx);
Result<Json> locate_local_path(CommandContext& ctx);
Result<Json> open_path(CommandContext& ctx);
Result<Json> open_url(CommandContext& ctx);
Result<Json> read_artifact(CommandContext& ctx);
Result<Json> read_detached_artifact(CommandContext& ctx);
Result<Json> resolve_artifact(CommandContext& ctx);
Result<Json> reveal_path(CommandContext& ctx);
Result<Json> save_png_file(CommandContext& ctx);
Result<Json> save_text_file(CommandContext& ctx);
Result<Json> write_workspace_bytes(CommandContext& ctx);
Result<Json> write_workspace_file(CommandContext& ctx);

inline constexpr std::array kWorkspaceFilesCommands = {
    CommandEntry{"absolute_path", CommandKind::Sync, &absolute_path},
    CommandEntry{"add_binary_to_workspace", CommandKind::Async, &add_binary_to_workspace},
    CommandEntry{"add_files_to_workspace", CommandKind::Async, &add_files_to_workspace},
    CommandEntry{"add_paths_to_workspace", CommandKind::Async, &add_paths_to_workspace},
    CommandEntry{"add_text_to_workspace", CommandKind::Async, &add_text_to_workspace},
    CommandEntry{"discard_workspace_file", CommandKind::Sync, &discard_workspace_file},
    CommandEntry{"list_dir", CommandKind::Async, &list_dir},
    CommandEntry{"list_notebooks", CommandKind::Async, &list_notebooks},
    CommandEntry{"locate_local_path", CommandKind::Async, &locate_local_path},
    CommandEntry{"open_path", CommandKind::Async, &open_path},
    CommandEntry{"open_url", CommandKind::Sync, &open_url},
    CommandEntry{"read_artifact", CommandKind::Async, &read_artifact},
    CommandEntry{"read_detached_artifact", CommandKind::Async, &read_detached_artifact},
    CommandEntry{"resolve_artifact", CommandKind::Async, &resolve_artifact},
    CommandEntry{"reveal_path", CommandKind::Async, &reveal_path},
    CommandEntry{"save_png_file", CommandKind::Async, &save_png_file},
    CommandEntry{"save_text_file", CommandKind::Async, &save_text_file},
    CommandEntry{"write_workspace_bytes", CommandKind::Async, &write_workspace_bytes},
    CommandEntry{"write_workspace_file", CommandKind::Async, &write_workspace_file},
};
inline constexpr CommandModule kWorkspaceFilesModule{kWorkspaceFilesCommands};

// Whether the home folder itself is an acceptable directory.
enum class AllowHome { No, Yes };

// The core scope root on the shared environment ("workspace" when absent).
[[nodiscard]] tep_core::Result<std::filesystem::path> scope_root(
    app::AppHandle& app, const std::optional<std::string>& scope);

// An absolute folder named by the interface, accepted when it lies in the base workspace,
// is the current workspace (or, with AllowHome::Yes, the home folder) or is a registered
// project's folder. Answers the folder held open (and its canonical path): the caller
// works beneath that descriptor, so a folder swapped for a link after the check makes
// the work fail instead of leaving the workspace.
[[nodiscard]] tep_core::Result<tep_core::workspace_files::Folder> checked_directory(
    app::AppHandle& app, std::string_view directory, AllowHome allow_home);

// The two helpers of save_png_file.
[[nodiscard]] tep_core::Result<std::string> checked_png(std::string bytes);
std::string png_name(const std::optional<std::string>& header);

}  // namespace vexa_workbench::commands
