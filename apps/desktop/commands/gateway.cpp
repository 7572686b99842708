#include "apps/desktop/commands/gateway.hpp"

#include "apps/desktop/commands/workspace_files.hpp"
#include "apps/desktop/handle/env_state.hpp"
#include "apps/desktop/handle/shutdown.hpp"
#include "apps/desktop/shell/assets.hpp"
#include "apps/desktop/shell/window_shell.hpp"
#include "core/workspace_files/links.hpp"
#include "core/workspace_files/paths.hpp"

namespace vexa_workbench::gateway {

namespace core_gw = tep_core::gateway;

std::optional<std::pair<std::string, std::string>> AppAssets::get(std::string_view path) const {
  auto asset = shell::asset_lookup(path);
  if (!asset) return std::nullopt;
  return std::make_pair(std::move(asset->bytes), std::move(asset->content_type));
}

std::shared_ptr<core_gw::GatewayState> state_for(app::AppHandle& app) {
  auto state = std::make_shared<core_gw::GatewayState>();
  state->assets = std::make_shared<AppAssets>();
  app::AppHandle* handle = &app;
  state->on_sessions_changed = std::make_shared<const std::function<void()>>([handle] {
    try {
      if (handle->has_shell()) handle->shell().emit("gateway:sessions-changed", nullptr);
    } catch (...) {
      // An emission error must not reach the connection thread that reported the change.
    }
  });
  return state;
}

void manage_states(app::AppHandle& app) {
  app.states().manage(state_for(app));
  app.states().manage(std::make_shared<core_gw::PreviewState>());
  app::on_shutdown(app, app::ShutdownStage::StopGateway, [](app::AppHandle& a) { shutdown(a); });
}

void autostart(app::AppHandle& app) {
  auto state = app.states().try_get<core_gw::GatewayState>();
  if (state) core_gw::autostart(app::env_of(app), *state);
}

void shutdown(app::AppHandle& app) {
  auto state = app.states().try_get<core_gw::GatewayState>();
  auto env = app.states().try_get<app::EnvState>();
  if (state && env) core_gw::shutdown(env->env, *state);
}

}  // namespace vexa_workbench::gateway

namespace vexa_workbench::commands {

namespace core_gw = tep_core::gateway;

namespace {

core_gw::GatewayState& gateway_state(CommandContext& ctx) {
  return *ctx.app().states().get<core_gw::GatewayState>();
}

Result<Json> preview_for(CommandContext& ctx, const std::filesystem::path& root) {
  const auto env = app::env_of(ctx.app());
  auto path = TRY(ctx.string_arg("path"));
  const auto mapped = TRY(tep_core::workspace_files::mapped_path(env, path));
  auto state = ctx.app().states().get<core_gw::PreviewState>();
  return Json(
      TRY(core_gw::fixed_root_url(*state, root, tep_core::workspace_files::native_path(mapped))));
}

}  // namespace

Result<Json> gateway_status(CommandContext& ctx) {
  return core_gw::to_json(core_gw::status_of(app::env_of(ctx.app()), gateway_state(ctx)));
}

Result<Json> set_gateway_config(CommandContext& ctx) {
  const bool enabled = TRY(ctx.bool_arg("enabled"));
  const bool lan = TRY(ctx.bool_arg("lan"));
  const std::string mode = TRY(ctx.string_arg("mode"));
  auto port = TRY(ctx.optional_int_arg("port"));
  if (port && (*port < 0 || *port > 65535))
    return tep_core::fail(
        "invalid args `port` for command `set_gateway_config`: expected a port number from 0 to "
        "65535");
  std::optional<std::uint16_t> chosen;
  if (port) chosen = static_cast<std::uint16_t>(*port);
  return core_gw::to_json(TRY(core_gw::set_gateway_config(
      app::env_of(ctx.app()), gateway_state(ctx), enabled, lan, mode, chosen)));
}

Result<Json> regenerate_gateway_token(CommandContext& ctx) {
  return core_gw::to_json(
      TRY(core_gw::regenerate_gateway_token(app::env_of(ctx.app()), gateway_state(ctx))));
}

Result<Json> acp_server_script(CommandContext& ctx) {
  auto script = core_gw::acp_server_script(app::env_of(ctx.app()));
  return script ? Json(*script) : Json(nullptr);
}

Result<Json> preview_url(CommandContext& ctx) {
  auto scope = TRY(ctx.optional_string_arg("root"));
  const auto root = TRY(tep_core::workspace_files::scope_root(app::env_of(ctx.app()), scope));
  return preview_for(ctx, root);
}

Result<Json> preview_detached_url(CommandContext& ctx) {
  auto directory = TRY(ctx.string_arg("directory"));
  auto folder = TRY(checked_directory(ctx.app(), directory, AllowHome::Yes));
  return preview_for(ctx, folder.path);
}

}  // namespace vexa_workbench::commands
