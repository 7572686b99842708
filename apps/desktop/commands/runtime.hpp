#pragma once
// What the runtime's command layer offers other command-layer modules, and the calls it
// makes into command-layer subsystems that are built elsewhere.
#include <filesystem>
#include <functional>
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

// Calls into command-layer subsystems built elsewhere, handed in at assembly through
// `Env::set_links` (tests set their own). Every member has a safe default until its
// subsystem exists:
//   reroot_jupyter      nothing (no JupyterLab server is managed yet)
//   materialize_active  nothing (the compute machine list is not copied)
struct RuntimeCommandLinks {
  std::function<void(app::AppHandle&)> reroot_jupyter = [](app::AppHandle&) {};
  std::function<void(app::AppHandle&)> materialize_active = [](app::AppHandle&) {};
};

}  // namespace vexa_workbench::commands
