#pragma once
// Helpers of the workspace file commands that other command modules use to turn
// interface input into a folder.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/app/app_handle.hpp"
#include "core/base/result.hpp"
#include "core/platform/launcher.hpp"

namespace vexa_workbench::commands {

// What the file commands hand to the desktop, given through `Env::set_links` (tests give
// a FakeLauncher). Default: the system's launcher.
struct WorkspaceFileCommandLinks {
  std::shared_ptr<tep_core::platform::Launcher> launcher = tep_core::platform::system_launcher();
};

// Whether the home folder itself is an acceptable directory.
enum class AllowHome { No, Yes };

// The core scope root on the shared environment ("workspace" when absent).
[[nodiscard]] tep_core::Result<std::filesystem::path> scope_root(
    app::AppHandle& app, const std::optional<std::string>& scope);

// An absolute folder named by the interface, accepted when it lies in the base workspace,
// is the current workspace (or, with AllowHome::Yes, the home folder) or is a registered
// project's folder. Answers its canonical path.
[[nodiscard]] tep_core::Result<std::filesystem::path> checked_directory(app::AppHandle& app,
                                                                        std::string_view directory,
                                                                        AllowHome allow_home);

// The two helpers of save_png_file.
[[nodiscard]] tep_core::Result<std::string> checked_png(std::string bytes);
std::string png_name(const std::optional<std::string>& header);

}  // namespace vexa_workbench::commands
