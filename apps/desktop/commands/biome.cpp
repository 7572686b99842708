// The biome commands over core/biome, each on the blocking pool.
#include "apps/desktop/commands/biome.hpp"

#include <string>
#include <utility>

#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "core/biome/calls.hpp"
#include "core/biome/removal.hpp"
#include "core/biome/removals.hpp"
#include "core/biome/request.hpp"
#include "core/biome/sync.hpp"

namespace vexa_workbench::commands {

namespace biomes = tep_core::biomes;

namespace {

// Shared tail of each command here. Commands read their arguments before calling it, so a bad
// argument returns its error without starting a task. The work receives only the env, and whatever
// Result it returns becomes the command's answer.
Result<Json> blocking(CommandContext& ctx,
                      std::function<Result<Json>(const tep_core::env::Env&)> work) {
  // The env and the command name are taken out of ctx here so that both lambdas own what they use
  // and neither refers back to ctx.
  const auto env = app::env_of(ctx.app());
  const std::string name = ctx.command();
  return run_blocking_task<Json>(
      ctx.app(), [name](const std::string& why) { return name + " task failed: " + why; },
      [env, work = std::move(work)]() { return work(env); });
}

}  // namespace

Result<Json> sync_biomes(CommandContext& ctx) {
  return blocking(
      ctx, [](const auto& env) -> Result<Json> { return biomes::to_json(TRY(biomes::sync(env))); });
}

Result<Json> biome_request(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("id"));
  auto value = TRY(ctx.object_arg("request"));
  auto request = biomes::read_request(value);
  // A malformed request is reported by hand rather than through TRY, so that the reader's message
  // is prefixed with the argument and the command it belongs to.
  if (!request)
    return tep_core::fail(fmt::format("invalid args `request` for command `{}`: {}", ctx.command(),
                                      request.error().message()));
  // Both values move into the closure because these locals end when the command returns.
  return blocking(ctx, [id = std::move(id), request = std::move(*request)](const auto& env) {
    return biomes::call(env, id, request);
  });
}

Result<Json> delete_biome(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("id"));
  return blocking(ctx, [id = std::move(id)](const auto& env) -> Result<Json> {
    TRY_STATUS(biomes::delete_biome(env, id));
    // Success carries no data, so the answer is JSON null. The declared Result<Json> return type
    // is what converts nullptr.
    return nullptr;
  });
}

Result<Json> remove_biome_copy(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("id"));
  return blocking(ctx, [id = std::move(id)](const auto& env) -> Result<Json> {
    TRY_STATUS(biomes::remove_biome_copy(env, id));
    return nullptr;
  });
}

Result<Json> biome_cloud_status(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("id"));
  return blocking(ctx, [id = std::move(id)](const auto& env) -> Result<Json> {
    return biomes::to_json(TRY(biomes::biome_cloud_status(env, id)));
  });
}

Result<Json> biome_cloud_consent(CommandContext& ctx) {
  return blocking(ctx, [](const auto& env) -> Result<Json> {
    return biomes::to_json(TRY(biomes::cloud_consent(env)));
  });
}

Result<Json> grant_biome_cloud_consent(CommandContext& ctx) {
  return blocking(ctx, [](const auto& env) -> Result<Json> {
    TRY_STATUS(biomes::grant_cloud_consent(env));
    return nullptr;
  });
}

Result<Json> biome_removals(CommandContext& ctx) {
  return blocking(ctx, [](const auto& env) -> Result<Json> {
    // Starting from an explicit array makes an empty journal answer [] instead of null.
    Json out = Json::array();
    for (const auto& removal : TRY(biomes::biome_removals(env)))
      out.push_back(biomes::to_json(removal));
    return out;
  });
}

Result<Json> finish_biome_removal(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("id"));
  return blocking(ctx, [id = std::move(id)](const auto& env) -> Result<Json> {
    // Unlike the delete commands, this one passes the core call's value back, wrapped as JSON.
    return Json(TRY(biomes::finish_biome_removal(env, id)));
  });
}

}  // namespace vexa_workbench::commands
