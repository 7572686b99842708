#pragma once
// What the runtime's command layer offers other command-layer modules, and the calls it
// makes into command-layer subsystems that are built elsewhere.
#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/base/result.hpp"
#include "core/runtime/proxy.hpp"

namespace vexa_workbench::commands {

// The commands of runtime.cpp and their entries in the command table.
Result<Json> log_debug(CommandContext& ctx);
Result<Json> mark_session(CommandContext& ctx);
Result<Json> new_dated_workspace(CommandContext& ctx);
Result<Json> open_workspace_base(CommandContext& ctx);
Result<Json> pick_folder(CommandContext& ctx);
Result<Json> set_workspace(CommandContext& ctx);
Result<Json> set_workspace_base(CommandContext& ctx);
Result<Json> workspace_base(CommandContext& ctx);
Result<Json> workspace_path(CommandContext& ctx);
Result<Json> write_export_file(CommandContext& ctx);
Result<Json> write_handoff(CommandContext& ctx);
Result<Json> get_mirror_setting(CommandContext& ctx);
Result<Json> get_proxy_setting(CommandContext& ctx);
Result<Json> set_mirror_setting(CommandContext& ctx);
Result<Json> set_proxy_setting(CommandContext& ctx);
Result<Json> append_memory(CommandContext& ctx);
Result<Json> read_memory(CommandContext& ctx);
Result<Json> write_memory(CommandContext& ctx);

inline constexpr std::array kRuntimeCommands = {
    CommandEntry{"log_debug", CommandKind::Sync, &log_debug},
    CommandEntry{"mark_session", CommandKind::Sync, &mark_session},
    CommandEntry{"new_dated_workspace", CommandKind::Async, &new_dated_workspace},
    CommandEntry{"open_workspace_base", CommandKind::Async, &open_workspace_base},
    CommandEntry{"pick_folder", CommandKind::Async, &pick_folder},
    CommandEntry{"set_workspace", CommandKind::Async, &set_workspace},
    CommandEntry{"set_workspace_base", CommandKind::Sync, &set_workspace_base},
    CommandEntry{"workspace_base", CommandKind::Sync, &workspace_base},
    CommandEntry{"workspace_path", CommandKind::Sync, &workspace_path},
    CommandEntry{"write_export_file", CommandKind::Sync, &write_export_file},
    CommandEntry{"write_handoff", CommandKind::Sync, &write_handoff},
    CommandEntry{"get_mirror_setting", CommandKind::Sync, &get_mirror_setting},
    CommandEntry{"get_proxy_setting", CommandKind::Async, &get_proxy_setting},
    CommandEntry{"set_mirror_setting", CommandKind::Async, &set_mirror_setting},
    CommandEntry{"set_proxy_setting", CommandKind::Async, &set_proxy_setting},
    CommandEntry{"append_memory", CommandKind::Sync, &append_memory},
    CommandEntry{"read_memory", CommandKind::Sync, &read_memory},
    CommandEntry{"write_memory", CommandKind::Sync, &write_memory},
};
inline constexpr CommandModule kRuntimeModule{kRuntimeCommands};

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
//   reroot_jupyter      nothing (the assembly links kernels::reroot_jupyter)
//   materialize_active  nothing; the assembly links compute_machines::materialize_active
struct RuntimeCommandLinks {
  std::function<void(app::AppHandle&)> reroot_jupyter = [](app::AppHandle&) {};
  std::function<void(app::AppHandle&)> materialize_active = [](app::AppHandle&) {};
};

}  // namespace vexa_workbench::commands
