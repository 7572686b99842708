#pragma once
// What the runtime's command layer offers other command-layer modules, and the calls it
// makes into command-layer subsystems that are built elsewhere.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "apps/desktop/app/app_handle.hpp"
#include "core/base/result.hpp"
#include "core/runtime/proxy.hpp"

namespace vexa_workbench::commands {

// The runtime folder, the active and the base workspace of the application's Env.
tep_core::Result<std::filesystem::path> runtime_root(app::AppHandle& app);
tep_core::Result<std::filesystem::path> workspace_dir(app::AppHandle& app);
tep_core::Result<std::filesystem::path> base_workspace_dir(app::AppHandle& app);

// The proxy (and for uv the mirror) variables a child process gets.
tep_core::runtime::EnvVars sidecar_proxy_env(app::AppHandle& app);
tep_core::runtime::EnvVars uv_network_env(app::AppHandle& app);

// Records the conversation working in the active workspace.
tep_core::Status mark_session(app::AppHandle& app, const std::string& session_id);

// A folder of the workspace given by the interface, as its canonical path, through the
// checked_directory seam below (the home folder admitted only when asked).
tep_core::Result<std::filesystem::path> admitted_directory(app::AppHandle& app,
                                                           const std::string& directory,
                                                           bool admit_home);

// Calls into command-layer subsystems built elsewhere. Every member has a safe default
// until its subsystem installs the real one:
//   reroot_jupyter      nothing (no JupyterLab server is managed yet)
//   materialize_active  nothing (the compute machine list is not copied)
//   export_path         asks for a folder; a chosen folder is refused with a sentence
//   checked_directory   admits the base workspace and everything inside it, and the
//                       active workspace (absolute, mapped, canonical, a folder)
struct RuntimeCommandSeams {
  std::function<void(app::AppHandle&)> reroot_jupyter;
  std::function<void(app::AppHandle&)> materialize_active;
  // library::export_path: the destination as text, nothing when cancelled.
  std::function<tep_core::Result<std::optional<std::string>>(app::AppHandle&,
                                                             const std::filesystem::path&)>
      export_path;
  // artifact_file::checked_directory(app, directory, admit home): the canonical folder.
  std::function<tep_core::Result<std::filesystem::path>(app::AppHandle&, const std::string&, bool)>
      checked_directory;
};

// Replaces the members that are set.
void install_runtime_command_seams(RuntimeCommandSeams seams);

}  // namespace vexa_workbench::commands
