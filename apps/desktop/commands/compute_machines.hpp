#pragma once
// The compute machines as the application holds them: the machine list commands, the
// remote probe and Slurm commands, and the shared SSH sign-ins with their managed state
// SshState, whose masters are ended in the shutdown's "disconnect SSH sessions" step.
#include <array>
#include <memory>
#include <mutex>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "apps/desktop/handle/app_handle.hpp"
#include "core/compute/ssh_session.hpp"

namespace vexa_workbench::compute_machines {

// The managed state. The sessions need the application's Env, which exists only after the
// setup hook, so they are made on first use.
struct SshState {
  std::mutex mutex;
  std::shared_ptr<tep_core::compute::SshSessions> sessions;
};

// Registers SshState and ends every known master in the shutdown.
void manage_states(app::AppHandle& app);

// The sessions, made on first use; events go to every window.
std::shared_ptr<tep_core::compute::SshSessions> sessions(app::AppHandle& app);

// Makes the active workspace's copy of the machine list follow the base one; the runtime
// commands call it after every change of the active workspace.
void materialize_active(app::AppHandle& app);

}  // namespace vexa_workbench::compute_machines

namespace vexa_workbench::commands {

Result<Json> add_compute_machine(CommandContext& ctx);
Result<Json> compute_cancel(CommandContext& ctx);
Result<Json> compute_jobs(CommandContext& ctx);
Result<Json> compute_machines(CommandContext& ctx);
Result<Json> compute_probe(CommandContext& ctx);
Result<Json> list_ssh_hosts(CommandContext& ctx);
Result<Json> remove_compute_machine(CommandContext& ctx);
Result<Json> ssh_answer(CommandContext& ctx);
Result<Json> ssh_connect(CommandContext& ctx);
Result<Json> ssh_disconnect(CommandContext& ctx);
Result<Json> ssh_sessions(CommandContext& ctx);
Result<Json> ssh_sharing_supported(CommandContext& ctx);

inline constexpr std::array kComputeMachinesCommands = {
    CommandEntry{"add_compute_machine", CommandKind::Sync, &add_compute_machine},
    CommandEntry{"compute_cancel", CommandKind::Async, &compute_cancel},
    CommandEntry{"compute_jobs", CommandKind::Async, &compute_jobs},
    CommandEntry{"compute_machines", CommandKind::Sync, &compute_machines},
    CommandEntry{"compute_probe", CommandKind::Async, &compute_probe},
    CommandEntry{"list_ssh_hosts", CommandKind::Sync, &list_ssh_hosts},
    CommandEntry{"remove_compute_machine", CommandKind::Sync, &remove_compute_machine},
    CommandEntry{"ssh_answer", CommandKind::Sync, &ssh_answer},
    CommandEntry{"ssh_connect", CommandKind::Sync, &ssh_connect},
    CommandEntry{"ssh_disconnect", CommandKind::Sync, &ssh_disconnect},
    CommandEntry{"ssh_sessions", CommandKind::Sync, &ssh_sessions},
    CommandEntry{"ssh_sharing_supported", CommandKind::Sync, &ssh_sharing_supported},
};
inline constexpr CommandModule kComputeMachinesModule{kComputeMachinesCommands,
                                                      &compute_machines::manage_states};

}  // namespace vexa_workbench::commands
