// Commands of the agent runtime and its environment.
#include "apps/desktop/app/env_state.hpp"
#include "apps/desktop/commands/handlers.hpp"
#include "core/runtime/debug_log.hpp"

namespace vexa_workbench::commands {

// The interface's own lines in the shared debug log, unchanged and without a prefix.
Result<Json> log_debug(CommandContext& ctx) {
  auto message = TRY(ctx.string_arg("message"));
  tep_core::debug_log::append(app::env_of(ctx.app()), message);
  return Json(nullptr);
}

}  // namespace vexa_workbench::commands
