#include "apps/desktop/app/links.hpp"

#include "apps/desktop/commands/compute_machines.hpp"
#include "apps/desktop/commands/runtime.hpp"
#include "core/engine/links.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/library/links.hpp"
#include "core/library/wiring.hpp"
#include "core/runtime/links.hpp"
#include "core/workspace_files/links.hpp"

namespace vexa_workbench::app {

namespace core = tep_core;

void link_subsystems(const core::env::Env& env) {
  // The workspace file layer maps stored paths through the library's migration journal.
  core::workspace_files::Links files;
  core::library::link_library(files);
  env.set_links(files);

  // The proxy and configuration settings restart a running engine; the library's export
  // stops the engine and starts it again.
  core::runtime::Links runtime;
  core::engine::link_engine(runtime);
  env.set_links(runtime);

  core::engine_config::Links config;
  core::engine::link_engine(config);
  env.set_links(config);

  core::library::Links library;
  core::engine::link_engine(library);
  env.set_links(library);

  // After a change of the active workspace, its copy of the compute machine list follows.
  commands::RuntimeCommandLinks runtime_commands;
  runtime_commands.materialize_active = &compute_machines::materialize_active;
  env.set_links(runtime_commands);
}

}  // namespace vexa_workbench::app
