// Commands that start, stop and report on the agent engine.
#include <future>

#include "apps/desktop/app/async_runtime.hpp"
#include "apps/desktop/app/env_state.hpp"
#include "apps/desktop/commands/runtime_lifecycle.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/lifecycle.hpp"

namespace vexa_workbench::commands {

namespace {

// Runs an engine start on the blocking pool (it prepares files and spawns a process) and
// waits for it on the command's worker. A task that throws is answered with `prefix`.
Result<Json> on_blocking_pool(CommandContext& ctx, const char* prefix,
                              Result<std::string> (*operation)(const tep_core::env::Env&)) {
  auto env = app::env_of(ctx.app());
  auto done = std::make_shared<std::promise<Result<Json>>>();
  auto answer = done->get_future();
  ctx.app().runtime().spawn_blocking([env, done, prefix, operation] {
    try {
      auto url = operation(env);
      if (!url) {
        done->set_value(tep_core::fail(url.error()));
      } else {
        done->set_value(Json(*url));
      }
    } catch (const std::exception& e) {
      done->set_value(tep_core::fail(std::string(prefix) + e.what()));
    }
  });
  return answer.get();
}

}  // namespace

Result<Json> start_runtime(CommandContext& ctx) {
  return on_blocking_pool(ctx, "runtime startup task failed: ", &tep_core::engine::start_runtime);
}

Result<Json> restart_runtime(CommandContext& ctx) {
  return on_blocking_pool(ctx, "runtime restart task failed: ", &tep_core::engine::restart_runtime);
}

Result<Json> stop_runtime(CommandContext& ctx) {
  tep_core::engine::stop_runtime(app::env_of(ctx.app()).runtime());
  return Json(nullptr);
}

Result<Json> runtime_password(CommandContext& ctx) {
  return Json(tep_core::env::runtime_password());
}

Result<Json> runtime_started_at(CommandContext& ctx) {
  return Json(TRY(tep_core::engine::runtime_started_at(app::env_of(ctx.app()).runtime())));
}

Result<Json> runtime_failure(CommandContext& ctx) {
  auto failure = tep_core::engine::runtime_failure(app::env_of(ctx.app()).runtime());
  if (!failure) return Json(nullptr);
  Json answer = Json::object();
  answer["exits"] = failure->first;
  answer["message"] = failure->second;
  return answer;
}

Result<Json> take_config_quarantine_notice(CommandContext& ctx) {
  auto notice = tep_core::engine::take_config_quarantine_notice(app::env_of(ctx.app()));
  if (!notice) return Json(nullptr);
  return Json(*notice);
}

}  // namespace vexa_workbench::commands
