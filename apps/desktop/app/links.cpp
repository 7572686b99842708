#include "apps/desktop/app/links.hpp"

#include "apps/desktop/commands/compute_machines.hpp"
#include "apps/desktop/commands/gateway.hpp"
#include "apps/desktop/commands/kernels.hpp"
#include "apps/desktop/commands/runtime.hpp"

#include "core/compute/python_choice.hpp"
#include "core/engine/links.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/gateway/gateway.hpp"
#include "core/library/links.hpp"
#include "core/library/wiring.hpp"
#include "core/projects/wiring.hpp"
#include "core/provenance/links.hpp"
#include "core/provenance/snapshot_worker.hpp"
#include "core/runtime/links.hpp"
#include "core/workspace_files/links.hpp"

namespace vexa_workbench::app {

namespace core = tep_core;

void link_subsystems(const core::env::Env& env, AppHandle* app) {
  // The workspace file layer maps stored paths through the library's migration journal.
  // Its writers ask for a workspace snapshot.
  core::workspace_files::Links files;
  core::library::link_library(files);
  // The file layer asks the project registry which folders are projects.
  core::project::link_projects(files);
  files.request_snapshot = [](const std::filesystem::path& folder) {
    core::git_snapshot::request_snapshot(folder);
  };
  env.set_links(files);

  // The proxy and configuration settings restart a running engine; the library's export
  // stops the engine and starts it again.
  core::runtime::Links runtime;
  core::engine::link_engine(runtime);
  core::project::link_projects(runtime);
  env.set_links(runtime);

  core::engine_config::Links config;
  core::engine::link_engine(config);
  env.set_links(config);

  // The library's start-up watches the active workspace for snapshots, and its export
  // keeps every snapshot commit out while it copies.
  core::library::Links library;
  core::engine::link_engine(library);
  library.watch_workspace = [](const core::env::Env&, const std::filesystem::path& folder) {
    core::git_snapshot::watch_workspace(folder);
  };
  library.pause_snapshots = []() -> core::Result<std::shared_ptr<void>> {
    auto guard = TRY(core::git_snapshot::pause_snapshots());
    return std::shared_ptr<void>(std::make_shared<std::unique_lock<std::mutex>>(std::move(guard)));
  };
  // Another local server on the recorded gateway port keeps the library where it is; the
  // start-up ends by starting the saved gateway.
  library.gateway_port_answering = &core::gateway::recorded_port_answering;
  if (app) library.gateway_autostart = [app](const core::env::Env&) { gateway::autostart(*app); };
  env.set_links(library);

  // Environment records name the interpreter the kernels and notebooks use.
  core::provenance::Links provenance;
  provenance.python_bin = [](const core::env::Env& app) -> std::optional<std::string> {
    auto choice = core::compute::python_bin(app);
    if (!choice) return std::nullopt;
    return choice->path;
  };
  env.set_links(provenance);

  // The workspace commands restart a running JupyterLab on the new workspace.
  commands::RuntimeCommandLinks runtime_commands;
  runtime_commands.reroot_jupyter = &kernels::reroot_jupyter;
  runtime_commands.materialize_active = &compute_machines::materialize_active;
  env.set_links(runtime_commands);
}

}  // namespace vexa_workbench::app
