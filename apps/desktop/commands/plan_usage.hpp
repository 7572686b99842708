#pragma once
// The subscription plan windows of the person's own Claude Code and Codex sign-ins on this
// computer, as the vendors' usage endpoints state them. The access tokens the official
// agents stored serve only as bearer credentials of these requests, sent to their issuer
// over verified HTTPS; they are never stored, logged or returned.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "core/agent_accounts/usage.hpp"

namespace vexa_workbench::plan_usage {

using tep_core::usage::RateLimitWindow;

// The effective proxy of the saved setting, when there is one.
std::optional<std::string> proxy_url(app::AppHandle& app);
[[nodiscard]] tep_core::Result<std::vector<RateLimitWindow>> claude_windows(
    const std::optional<std::string>& proxy);
[[nodiscard]] tep_core::Result<std::vector<RateLimitWindow>> codex_windows(
    const std::optional<std::string>& proxy);
std::optional<std::string> claude_token_from(std::string_view bytes);
std::vector<RateLimitWindow> claude_windows_from(const tep_core::Json& answer);
std::vector<RateLimitWindow> codex_windows_from(const tep_core::Json& answer);
// A reset time as seconds: ISO text, seconds, or milliseconds above 10^10.
std::optional<std::int64_t> reset_seconds(const tep_core::Json* value);

}  // namespace vexa_workbench::plan_usage

namespace vexa_workbench::commands {

Result<Json> plan_usage_command(CommandContext& ctx);

inline constexpr std::array kPlanUsageCommands = {
    CommandEntry{"plan_usage", CommandKind::Async, &plan_usage_command},
};
inline constexpr CommandModule kPlanUsageModule{kPlanUsageCommands};

}  // namespace vexa_workbench::commands
