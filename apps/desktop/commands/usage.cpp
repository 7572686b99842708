// The usage commands. The scan reads every log file changed this week, which can take a
// while on a large home folder, so it runs on the blocking pool.
#include "apps/desktop/commands/usage.hpp"

#include <cstdlib>

#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/agent_accounts/usage.hpp"
#include "core/env/layout.hpp"
#include "core/env/which.hpp"

namespace vexa_workbench::commands {

namespace {

// HOME, or USERPROFILE when HOME is not set.
std::optional<std::filesystem::path> agent_home() {
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home);
  if (const char* profile = std::getenv("USERPROFILE")) return std::filesystem::path(profile);
  return std::nullopt;
}

}  // namespace

Result<Json> agent_usage(CommandContext& ctx) {
  const std::int64_t today = TRY(ctx.int_arg("todayStartMs"));
  const std::int64_t week = TRY(ctx.int_arg("weekStartMs"));
  const auto home = agent_home();
  if (!home) return tep_core::fail("could not resolve the home directory");
  auto env = app::env_of(ctx.app());
  return run_blocking_task<Json>(
      ctx.app(), "agent usage task failed: ", [env, home, today, week]() -> Result<Json> {
        std::optional<std::filesystem::path> runtime;
        if (auto root = tep_core::env::runtime_root(env)) runtime = *root;
        return tep_core::usage::to_json(
            tep_core::usage::collect_usage(*home, runtime, today, week));
      });
}

Result<Json> detect_commands(CommandContext& ctx) {
  const auto commands = TRY(ctx.string_list_arg("commands"));
  Json found = Json::array();
  for (const auto& name : tep_core::which::detect_installed(commands)) found.push_back(name);
  return found;
}

}  // namespace vexa_workbench::commands
