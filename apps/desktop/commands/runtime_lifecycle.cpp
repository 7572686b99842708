// Commands that start, stop and report on the agent engine.
#include "apps/desktop/commands/runtime_lifecycle.hpp"

#include <algorithm>
#include <chrono>

#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/engine/engine_start.hpp"
#include "core/engine/lifecycle.hpp"

namespace vexa_workbench::commands {

namespace {

// An engine start prepares files and spawns a process: it runs on the blocking pool while
// the command's worker waits. A task that throws is answered with `prefix`.
Result<Json> start_on_blocking_pool(CommandContext& ctx, const char* prefix,
                                    Result<std::string> (*operation)(const tep_core::env::Env&)) {
  auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(ctx.app(), prefix, [env, operation]() -> Result<Json> {
    auto url = TRY(operation(env));
    return Json(std::move(url));
  });
}

}  // namespace

Result<Json> start_runtime(CommandContext& ctx) {
  return start_on_blocking_pool(ctx,
                                "runtime startup task failed: ", &tep_core::engine::start_runtime);
}

// The interface asks this when it cannot reach the engine; an engine that still serves or
// is still starting is kept (see recover_runtime).
Result<Json> restart_runtime(CommandContext& ctx) {
  return start_on_blocking_pool(ctx,
                                "runtime restart task failed: ", [](const tep_core::env::Env& env) {
                                  return tep_core::engine::recover_runtime(env);
                                });
}

// The longest one call waits for the engine; a page that wants longer asks again.
constexpr std::uint64_t kLongestServingWaitMs = 10000;

// Answers true once the engine serves, false when none runs, it ended, or `waitMs` passed
// first. The wait runs on the blocking pool: it sleeps between health probes.
Result<Json> await_runtime_serving(CommandContext& ctx) {
  const std::uint64_t wait_ms = std::min(TRY(ctx.uint_arg("waitMs")), kLongestServingWaitMs);
  auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(
      ctx.app(), "runtime wait task failed: ", [env, wait_ms]() -> Result<Json> {
        return Json(tep_core::engine::serving_within(env, std::chrono::milliseconds(wait_ms)));
      });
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
