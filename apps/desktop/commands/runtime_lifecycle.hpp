/*
 * Pairs each engine command's handler with the name it is called by and its Sync or Async kind,
 * then wraps the pairs in one module.
 */
#pragma once
// The commands that start, stop and report on the agent engine.
#include <array>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"

namespace vexa_workbench::commands {

// The commands of runtime_lifecycle.cpp and their entries in the command table.
Result<Json> await_runtime_serving(CommandContext& ctx);
Result<Json> take_config_quarantine_notice(CommandContext& ctx);
// Goes through recover_runtime, so an engine that still serves or is still starting is kept rather
// than replaced.
Result<Json> restart_runtime(CommandContext& ctx);
// Answers null when there is no failure to report, otherwise an object with `exits` and `message`.
Result<Json> runtime_failure(CommandContext& ctx);
Result<Json> runtime_password(CommandContext& ctx);
Result<Json> runtime_started_at(CommandContext& ctx);
Result<Json> start_runtime(CommandContext& ctx);
Result<Json> stop_runtime(CommandContext& ctx);

// The Async entries are the three whose handlers wait for a blocking-pool task; the Sync handlers
// run without that pool.
inline constexpr std::array kRuntimeLifecycleCommands = {
    CommandEntry{"await_runtime_serving", CommandKind::Async, &await_runtime_serving},
    CommandEntry{"take_config_quarantine_notice", CommandKind::Sync,
                 &take_config_quarantine_notice},
    CommandEntry{"restart_runtime", CommandKind::Async, &restart_runtime},
    CommandEntry{"runtime_failure", CommandKind::Sync, &runtime_failure},
    CommandEntry{"runtime_password", CommandKind::Sync, &runtime_password},
    CommandEntry{"runtime_started_at", CommandKind::Sync, &runtime_started_at},
    CommandEntry{"start_runtime", CommandKind::Async, &start_runtime},
    CommandEntry{"stop_runtime", CommandKind::Sync, &stop_runtime},
};
inline constexpr CommandModule kRuntimeLifecycleModule{kRuntimeLifecycleCommands};

}  // namespace vexa_workbench::commands
