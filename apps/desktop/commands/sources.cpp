// The source commands over core/sources, each on the blocking pool (the credential store
// may wait on an unlock prompt, and a listing on the network).
#include "apps/desktop/commands/sources.hpp"

#include <string>
#include <utility>

#include "apps/desktop/commands/blocking_task.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "core/base/strict_reader.hpp"
#include "core/env/coordinator.hpp"
#include "core/projects/links.hpp"
#include "core/projects/registry.hpp"
#include "core/sources/browse.hpp"
#include "core/sources/elabftw.hpp"
#include "core/sources/reading.hpp"
#include "core/sources/sources.hpp"

namespace vexa_workbench::commands {

namespace core = tep_core;
namespace bs = tep_core::biome_sources;

namespace {

Result<Json> blocking(CommandContext& ctx,
                      std::function<Result<Json>(const core::env::Env&)> work) {
  const auto env = app::env_of(ctx.app());
  const std::string name = ctx.command();
  return run_blocking_task<Json>(
      ctx.app(), [name](const std::string& why) { return name + " task failed: " + why; },
      [env, work = std::move(work)]() { return work(env); });
}

Json source_list(const std::vector<bs::Source>& sources) {
  Json out = Json::array();
  for (const auto& source : sources) out.push_back(bs::to_json(source));
  return out;
}

// A `Source` argument that does not read is the bridge's argument error, before anything
// runs.
Result<bs::Source> read_source_arg(CommandContext& ctx, const std::string& key, const Json& value) {
  auto source = bs::read_source(core::strict::from_json(value));
  if (!source)
    return core::fail(fmt::format("invalid args `{}` for command `{}`: {}", key, ctx.command(),
                                  source.error().message()));
  return std::move(*source);
}

// The object form or the array form of a `Source`.
Result<bs::Source> source_arg(CommandContext& ctx, const std::string& key) {
  return read_source_arg(ctx, key, TRY(ctx.any_arg(key)));
}

}  // namespace

void manage_sources_states(app::AppHandle& app) {
  // The saved state is already on disk; the workers only need to end before the process.
  app::on_shutdown(app, app::ShutdownStage::StopBrainReadings,
                   [](app::AppHandle&) { core::brain_reading::stop_all(std::chrono::seconds(2)); });
}

Result<Json> biome_sources(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("projectId"));
  return blocking(ctx, [id = std::move(id)](const core::env::Env& env) -> Result<Json> {
    const auto folder = TRY(core::project::project_folder(env, id));
    return source_list(TRY(bs::read(folder)));
  });
}

Result<Json> change_biome_source(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("projectId"));
  auto source = TRY(source_arg(ctx, "source"));
  const bool add = TRY(ctx.bool_arg("add"));
  return blocking(ctx,
                  [id = std::move(id), source = std::move(source),
                   add](const core::env::Env& env) -> Result<Json> {
                    // The admission comes first, so maintenance refuses even an unknown project.
                    auto* library = TRY(env.library());
                    auto admission = TRY(library->try_write());
                    const auto folder = TRY(core::project::project_folder(env, id));
                    auto changed = add ? bs::add(folder, source, core::elabftw::credential(env))
                                       : bs::remove(folder, source);
                    if (!changed) return tl::unexpected(changed.error());
                    // The linked sources are files inside the project.
                    env.links<core::project::Links>()->request_snapshot(folder);
                    return source_list(*changed);
                  });
}

Result<Json> browse_source(CommandContext& ctx) {
  std::optional<bs::Source> source;
  if (auto value = TRY(ctx.optional_any_arg("source")))
    source = TRY(read_source_arg(ctx, "source", *value));
  auto folder = TRY(ctx.optional_string_arg("folder"));
  auto page = TRY(ctx.optional_string_arg("page"));
  return blocking(ctx,
                  [source = std::move(source), folder = std::move(folder),
                   page = std::move(page)](const core::env::Env& env) -> Result<Json> {
                    // Only the message of a failure reaches the interface; its kind is the
                    // reading's.
                    auto listed = bs::browse(env, source, folder, page);
                    if (!listed) return core::fail(listed.error().message);
                    return bs::to_json(*listed);
                  });
}

Result<Json> forget_elabftw(CommandContext& ctx) {
  auto id = TRY(ctx.string_arg("credentialId"));
  return blocking(ctx, [id = std::move(id)](const core::env::Env&) -> Result<Json> {
    TRY_STATUS(core::elabftw::forget(id));
    return nullptr;
  });
}

}  // namespace vexa_workbench::commands
