#pragma once
// Notebook kernels, the Python interpreter choice and the environments the application
// builds for itself with uv (JupyterLab, the science and eLabFTW tool servers), with the
// Modal status: the managed states KernelState and JupyterState, the operations other
// subsystems call, and the commands.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/compute/jupyter.hpp"
#include "core/compute/kernel.hpp"

namespace vexa_workbench::kernels {

// The kernel registry.
struct KernelState {
  std::shared_ptr<tep_core::compute::Kernels> kernels;
};

// The JupyterLab server the application started.
struct JupyterState {
  std::shared_ptr<tep_core::compute::JupyterServer> server;
};

// Registers KernelState and JupyterState, and their stops in the shutdown's "stop notebook
// kernels" and "stop JupyterLab" steps.
void manage_states(app::AppHandle& app);

// Every registered kernel's process id by key (the resource view and the library export's
// readiness check); empty before the state is registered.
std::map<std::string, std::uint32_t> pids(app::AppHandle& app);

// Stops every kernel; harmless when none runs.
void kill_kernel(app::AppHandle& app);

// Whether the application started JupyterLab and has not stopped it.
bool jupyter_running(app::AppHandle& app);

// Kills the JupyterLab server the application holds and clears the running flag.
void kill_jupyter(app::AppHandle& app);

// Restarts a running JupyterLab server on the active workspace, in the background; does
// nothing while none runs. The runtime commands call it after a workspace change.
void reroot_jupyter(app::AppHandle& app);

}  // namespace vexa_workbench::kernels

namespace vexa_workbench::commands {

Result<Json> jupyter_status(CommandContext& ctx);
Result<Json> kernel_execute(CommandContext& ctx);
Result<Json> kernel_reset(CommandContext& ctx);
Result<Json> modal_status(CommandContext& ctx);
Result<Json> python_interpreter(CommandContext& ctx);
Result<Json> science_mcp_python(CommandContext& ctx);
Result<Json> set_python_path(CommandContext& ctx);
Result<Json> setup_elabftw(CommandContext& ctx);
Result<Json> setup_jupyter(CommandContext& ctx);
Result<Json> setup_science_mcp(CommandContext& ctx);
Result<Json> start_jupyter(CommandContext& ctx);

inline constexpr std::array kKernelCommands = {
    CommandEntry{"jupyter_status", CommandKind::Sync, &jupyter_status},
    CommandEntry{"kernel_execute", CommandKind::Blocking, &kernel_execute},
    CommandEntry{"kernel_reset", CommandKind::Async, &kernel_reset},
    CommandEntry{"modal_status", CommandKind::Async, &modal_status},
    CommandEntry{"python_interpreter", CommandKind::Async, &python_interpreter},
    CommandEntry{"science_mcp_python", CommandKind::Sync, &science_mcp_python},
    CommandEntry{"set_python_path", CommandKind::Async, &set_python_path},
    CommandEntry{"setup_elabftw", CommandKind::Async, &setup_elabftw},
    CommandEntry{"setup_jupyter", CommandKind::Async, &setup_jupyter},
    CommandEntry{"setup_science_mcp", CommandKind::Async, &setup_science_mcp},
    CommandEntry{"start_jupyter", CommandKind::Async, &start_jupyter},
};
inline constexpr CommandModule kKernelsModule{kKernelCommands, &kernels::manage_states};

}  // namespace vexa_workbench::commands
