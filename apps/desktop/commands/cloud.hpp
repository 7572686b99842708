#pragma once
// The cloud account commands: the status of the account and the cloud switch, device
// sign-in (start, then polls the interface paces), sign-out, the account refresh and the
// switch itself, which also tells every window through "quamor-cloud-changed".
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

Result<Json> quamor_status(CommandContext& ctx);
Result<Json> quamor_sign_out(CommandContext& ctx);
Result<Json> quamor_device_start(CommandContext& ctx);
Result<Json> quamor_device_poll(CommandContext& ctx);
Result<Json> quamor_refresh_account(CommandContext& ctx);
Result<Json> quamor_set_cloud_enabled(CommandContext& ctx);

inline constexpr std::array kCloudCommands = {
    CommandEntry{"quamor_status", CommandKind::Async, &quamor_status},
    CommandEntry{"quamor_sign_out", CommandKind::Async, &quamor_sign_out},
    CommandEntry{"quamor_device_start", CommandKind::Async, &quamor_device_start},
    CommandEntry{"quamor_device_poll", CommandKind::Async, &quamor_device_poll},
    CommandEntry{"quamor_refresh_account", CommandKind::Async, &quamor_refresh_account},
    CommandEntry{"quamor_set_cloud_enabled", CommandKind::Async, &quamor_set_cloud_enabled},
};
inline constexpr CommandModule kCloudModule{kCloudCommands};

}  // namespace vexa_workbench::commands
