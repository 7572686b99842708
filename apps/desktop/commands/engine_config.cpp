// Commands of the engine configuration: the document itself, agent models and variants,
// the approval mode, the memory switch, a custom model provider and the login import.
#include "apps/desktop/commands/engine_config.hpp"

#include "apps/desktop/handle/env_state.hpp"
#include "core/engine_config/config_files.hpp"
#include "core/engine_config/login_import.hpp"

namespace vexa_workbench::commands {

namespace ec = tep_core::engine_config;

Result<Json> read_opencode_config(CommandContext& ctx) {
  return ec::read_opencode_config(app::env_of(ctx.app()));
}

Result<Json> patch_opencode_config(CommandContext& ctx) {
  auto patch = TRY(ctx.any_arg("patch"));
  return null_on_success(ec::patch_opencode_config(app::env_of(ctx.app()), patch));
}

Result<Json> remove_config_entry(CommandContext& ctx) {
  auto section = TRY(ctx.string_arg("section"));
  auto key = TRY(ctx.string_arg("key"));
  return null_on_success(ec::remove_config_entry(app::env_of(ctx.app()), section, key));
}

Result<Json> get_agent_models(CommandContext& ctx) {
  return ec::get_agent_models(app::env_of(ctx.app()));
}

Result<Json> get_agent_variants(CommandContext& ctx) {
  return ec::get_agent_variants(app::env_of(ctx.app()));
}

Result<Json> set_agent_model(CommandContext& ctx) {
  auto agent = TRY(ctx.string_arg("agent"));
  auto model = TRY(ctx.string_arg("model"));
  return null_on_success(ec::set_agent_model(app::env_of(ctx.app()), agent, model));
}

Result<Json> set_agent_variant(CommandContext& ctx) {
  auto agent = TRY(ctx.string_arg("agent"));
  auto variant = TRY(ctx.string_arg("variant"));
  return null_on_success(ec::set_agent_variant(app::env_of(ctx.app()), agent, variant));
}

Result<Json> get_approval_mode(CommandContext& ctx) {
  return Json(TRY(ec::get_approval_mode(app::env_of(ctx.app()))));
}

Result<Json> set_approval_mode(CommandContext& ctx) {
  auto mode = TRY(ctx.string_arg("mode"));
  return Json(TRY(ec::set_approval_mode(app::env_of(ctx.app()), mode)));
}

Result<Json> get_memory_enabled(CommandContext& ctx) {
  return Json(TRY(ec::get_memory_enabled(app::env_of(ctx.app()))));
}

Result<Json> set_memory_enabled(CommandContext& ctx) {
  auto enabled = TRY(ctx.bool_arg("enabled"));
  return null_on_success(ec::set_memory_enabled(app::env_of(ctx.app()), enabled));
}

Result<Json> configure_opencode(CommandContext& ctx) {
  ec::ProviderSettings settings;
  settings.provider_id = TRY(ctx.string_arg("provider"));
  settings.api_key = TRY(ctx.string_arg("apiKey"));
  settings.default_model = TRY(ctx.string_arg("model"));
  settings.base_url = TRY(ctx.optional_string_arg("baseUrl"));
  return Json(TRY(ec::configure_opencode(app::env_of(ctx.app()), settings)));
}

Result<Json> import_opencode_login(CommandContext& ctx) {
  return Json(TRY(ec::import_opencode_login(app::env_of(ctx.app()))));
}

}  // namespace vexa_workbench::commands
