#pragma once
// The agent protocol host as the application holds it: the one host in AcpState, its
// event sink toward the windows, and the entry points other subsystems call.
#include <memory>
#include <string>
#include <vector>

#include "apps/desktop/app/app_handle.hpp"
#include "core/acp/host.hpp"
#include "core/base/process.hpp"

namespace vexa_workbench::acp {

// The shared host, created on first use; a failed creation leaves the state empty so the
// next call tries again.
[[nodiscard]] tep_core::Result<std::shared_ptr<tep_core::acp::AcpHost>> host(app::AppHandle& app);

// Stops an agent whatever window owns it (used when an account is disconnected).
[[nodiscard]] tep_core::Status stop_agent(app::AppHandle& app, const std::string& agent_id);
// Cancels the delegated tasks of a conversation (used by the queue command).
[[nodiscard]] tep_core::Result<tep_core::Json> cancel_tasks(app::AppHandle& app,
                                                            const std::string& session_id);
// The ids of the running agents; empty without a host.
std::vector<std::string> running(app::AppHandle& app);

// The process of a configured agent command: the program looked up along `path_value`,
// the application's environment with that PATH, and the Claude Code adapter pointed at
// the "claude" executable when one is found.
tep_core::process::Command configured_agent_command(const std::string& command,
                                                    const std::vector<std::string>& args,
                                                    const std::filesystem::path& folder,
                                                    const std::string& path_value);

}  // namespace vexa_workbench::acp
