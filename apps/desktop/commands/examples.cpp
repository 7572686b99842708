// The example projects: copied into a folder of the workspace, adding only what is missing.
#include "core/runtime/examples.hpp"
#include "apps/desktop/commands/examples.hpp"
#include "apps/desktop/commands/workspace_files.hpp"
#include "apps/desktop/handle/env_state.hpp"

namespace vexa_workbench::commands {

// Installs one example into `directory`, which must be a folder of the workspace (never
// the home folder).
Result<Json> install_example(CommandContext& ctx) {
  auto name = TRY(ctx.string_arg("name"));
  auto directory = TRY(ctx.string_arg("directory"));
  const auto folder = TRY(checked_directory(ctx.app(), directory, AllowHome::No));
  auto installed = TRY(tep_core::examples::install_example(app::env_of(ctx.app()), name, folder));
  return Json(installed);
}

}  // namespace vexa_workbench::commands
