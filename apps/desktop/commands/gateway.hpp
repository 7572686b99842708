#pragma once
// The local gateway and the preview server as the application holds them: the managed
// states GatewayState (no server until the library's start-up or the settings start one;
// stopped in the shutdown's "stop the gateway" step) and PreviewState (started by the
// first preview URL, running until the process ends), and their interface commands.
//
// The gateway never dispatches commands: a browser reaches only the gateway's own routes
// and the filtered engine proxy, never this table.
#include <array>
#include <memory>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/gateway/gateway.hpp"
#include "core/gateway/preview.hpp"

namespace vexa_workbench::gateway {

// The embedded interface files through the window shell's resolver.
class AppAssets final : public tep_core::gateway::Assets {
 public:
  std::optional<std::pair<std::string, std::string>> get(std::string_view path) const override;
};

// A GatewayState whose callback emits "gateway:sessions-changed" to every window.
std::shared_ptr<tep_core::gateway::GatewayState> state_for(app::AppHandle& app);
void manage_states(app::AppHandle& app);
// The library start-up's follow-up: starts the saved gateway (errors are dropped).
void autostart(app::AppHandle& app);
void shutdown(app::AppHandle& app);

}  // namespace vexa_workbench::gateway

namespace vexa_workbench::commands {

Result<Json> gateway_status(CommandContext& ctx);
Result<Json> set_gateway_config(CommandContext& ctx);
Result<Json> regenerate_gateway_token(CommandContext& ctx);
Result<Json> acp_server_script(CommandContext& ctx);
Result<Json> preview_url(CommandContext& ctx);
Result<Json> preview_detached_url(CommandContext& ctx);

inline constexpr std::array kGatewayCommands = {
    CommandEntry{"acp_server_script", CommandKind::Sync, &acp_server_script},
    CommandEntry{"gateway_status", CommandKind::Sync, &gateway_status},
    CommandEntry{"preview_detached_url", CommandKind::Sync, &preview_detached_url},
    CommandEntry{"preview_url", CommandKind::Sync, &preview_url},
    CommandEntry{"regenerate_gateway_token", CommandKind::Async, &regenerate_gateway_token},
    CommandEntry{"set_gateway_config", CommandKind::Async, &set_gateway_config},
};
inline constexpr CommandModule kGatewayModule{kGatewayCommands, &gateway::manage_states};

}  // namespace vexa_workbench::commands
