#pragma once
// The subscription plan windows of the person's own Claude Code and Codex sign-ins on this
// computer, as the vendors' usage endpoints state them. The access tokens the official
// agents stored serve only as bearer credentials of these requests, sent to their issuer
// over verified HTTPS; they are never stored, logged or returned.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/commands/command.hpp"
#include "apps/desktop/commands/module.hpp"
#include "core/agent_accounts/usage.hpp"

namespace vexa_workbench::plan_usage {

using tep_core::usage::RateLimitWindow;

// Where the agents' own sign-ins are read. Where the agents keep Claude Code's token in the
// system keychain, that is asked first; this computer has no keychain tool, so the keychain
// step finds nothing and the agents' credentials files under HOME decide.
class CredentialSource {
 public:
  virtual ~CredentialSource() = default;
  // Claude Code's access token from the system keychain, when there is one.
  virtual std::optional<std::string> claude_keychain_token() const = 0;
  // A file of the home folder by its path below it; nothing when it does not exist.
  [[nodiscard]] virtual tep_core::Result<std::optional<std::string>> home_file(
      const std::filesystem::path& relative) const = 0;
};
// This computer's sign-ins: no keychain, the files under HOME.
const CredentialSource& system_credentials();

// The effective proxy of the saved setting, when there is one.
std::optional<std::string> proxy_url(app::AppHandle& app);
[[nodiscard]] tep_core::Result<std::vector<RateLimitWindow>> claude_windows(
    const std::optional<std::string>& proxy,
    const CredentialSource& credentials = system_credentials());
[[nodiscard]] tep_core::Result<std::vector<RateLimitWindow>> codex_windows(
    const std::optional<std::string>& proxy,
    const CredentialSource& credentials = system_credentials());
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
