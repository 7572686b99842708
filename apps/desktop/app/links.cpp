#include "apps/desktop/app/links.hpp"

#include "apps/desktop/commands/kernels.hpp"
#include "apps/desktop/commands/runtime.hpp"

#include "core/engine/links.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/library/links.hpp"
#include "core/library/wiring.hpp"
#include "core/projects/wiring.hpp"
#include "core/runtime/links.hpp"
#include "core/workspace_files/links.hpp"

namespace vexa_workbench::app {

namespace core = tep_core;

void link_subsystems(const core::env::Env& env) {
  // The workspace file layer maps stored paths through the library's migration journal.
  core::workspace_files::Links files;
  core::library::link_library(files);
  // The file layer asks the project registry which folders are projects.
  core::project::link_projects(files);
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

  core::library::Links library;
  core::engine::link_engine(library);
  env.set_links(library);

  // The workspace commands restart a running JupyterLab on the new workspace.
  commands::RuntimeCommandLinks runtime_commands;
  runtime_commands.reroot_jupyter = &kernels::reroot_jupyter;
  env.set_links(runtime_commands);
}

}  // namespace vexa_workbench::app
