#pragma once
// The Google connector's commands: its status (always unconfigured in this build), the
// sign-in (always refused) and the forgetting of a credential an earlier build saved.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

Result<Json> google_status(CommandContext& ctx);
Result<Json> google_connect(CommandContext& ctx);
Result<Json> google_disconnect(CommandContext& ctx);

inline constexpr std::array kConnectorsCommands = {
    // Touches no store and no network: answered on the spot.
    CommandEntry{"google_status", CommandKind::Sync, &google_status},
    CommandEntry{"google_connect", CommandKind::Async, &google_connect},
    // Asynchronous: it opens and deletes the credential-store entry (which may wait for an
    // unlock prompt) and may wait up to 15 seconds for Google's revocation, neither of
    // which may hold the main thread.
    CommandEntry{"google_disconnect", CommandKind::Async, &google_disconnect},
};
inline constexpr CommandModule kConnectorsModule{kConnectorsCommands};

}  // namespace vexa_workbench::commands
