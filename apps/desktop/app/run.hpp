#pragma once
// Assembly of the windowed desktop application.
#include <filesystem>

#include "apps/desktop/app/context.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/env/env.hpp"

namespace vexa_workbench::app {

// Where build_env finds its folders; the window shell's path resolver on Linux.
struct EnvPaths {
  std::filesystem::path data_dir;
  std::filesystem::path resource_dir;
  std::optional<std::filesystem::path> documents_dir;
};
tep_core::Result<EnvPaths> resolve_env_paths(const AppContext& ctx);

// The shared environment of the application, with full access always on.
tep_core::Result<tep_core::env::Env> build_env(const AppContext& ctx);

// What the setup hook does to the new Env before it is shared, so before any command or
// gateway route can reach it: hands every subsystem its links, then completes the work an
// earlier run left half done (a project rename ended by a crash between its steps), so
// that nothing answers from a half-done state.
void prepare_env(const tep_core::env::Env& env, AppHandle* app);

// Builds and runs the windowed application; returns the process exit status.
int run(int argc, char** argv);

}  // namespace vexa_workbench::app
